# Shared fixtures: signals with sibilance to de-ess, files written with soundfile, and deess itself (the
# reference: every result here is compared with what dist/bin/deess makes of the same input).
import json
import os
import subprocess

import numpy as np
import pytest
import soundfile as sf


def pytest_configure(config):
    if "ZD_DEESS" not in os.environ:
        raise pytest.UsageError("ZD_DEESS must name the deess program the module is compared with")
    # The package under test is the one the runner means (the in-tree build or an installed one), not
    # another that the machine has.
    import zd_deess
    root = os.environ.get("ZD_PACKAGE_ROOT")
    if root and not os.path.realpath(zd_deess.__file__).startswith(os.path.realpath(root) + os.sep):
        raise pytest.UsageError(f"zd_deess comes from {zd_deess.__file__}, not from {root}")


@pytest.fixture(scope="session")
def deess_program():
    path = os.environ["ZD_DEESS"]
    assert os.access(path, os.X_OK), f"{path}: not an executable"
    return path


def sibilant_signal(rate, channels, seconds=1.0, seed=1, level=0.5, clip=True):
    """A voiced tone with bursts of bright noise (as an "s"), the second channel a different mix: enough
    above the default threshold to reduce, with quiet stretches for the release and the settling."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    columns = []
    for c in range(channels):
        voice = sum(np.sin(2 * np.pi * 180 * k * t + c) / k for k in range(1, 8)) * 0.25
        noise = rng.standard_normal(n)
        bright = np.diff(noise, prepend=0.0) * 0.35          # a first difference tilts it towards the top
        gate = ((t * 3 + 0.2 * c) % 1.0 < 0.35).astype(float)  # three bursts a second
        columns.append(level * (voice * (1 - 0.5 * gate) + bright * gate) * np.minimum(1, 8 * t))
    x = np.stack(columns, axis=1) if channels == 2 else columns[0]
    return np.clip(x, -1.0, 1.0) if clip else x


# A file per sample format as soundfile writes it, and the dtype deess's path reads it in.
FORMATS = {
    "PCM_16": lambda x: np.round(x * 32767).astype(np.int16),
    "PCM_24": lambda x: (np.round(x * 8388607).astype(np.int32) * 256),
    "PCM_32": lambda x: np.round(x * 2147483000).astype(np.int32),
    "FLOAT": lambda x: x.astype(np.float32),
    "DOUBLE": lambda x: x.astype(np.float64),
}


def write_signal(path, subtype, rate, channels, **kw):
    samples = FORMATS[subtype](sibilant_signal(rate, channels, **kw))
    sf.write(path, samples, rate, subtype=subtype)
    return samples


def deess_options(settings):
    """deess's command-line options for the module's keywords, as the settings table pairs them."""
    import zd_deess
    option = {s["keyword"]: s["option"] for s in zd_deess.SETTINGS}
    option["preset"] = "--preset"
    options = []
    for keyword, value in settings.items():
        if isinstance(value, bool):
            if value:
                options.append(option[keyword])
        else:
            options += [option[keyword], str(value)]
    return options


def run_deess(program, source, target, report=None, notes=False, **settings):
    """Runs deess on one file; its report (when asked for), and with notes=True also the lines it wrote to
    stderr."""
    command = [program, str(source), "-o", str(target), "--force"] + deess_options(settings)
    if report is not None:
        command += ["--report", str(report)]
    done = subprocess.run(command, check=True, capture_output=True, text=True)
    figures = None
    if report is not None:
        with open(report) as f:
            figures = json.load(f)["files"][0]
    return (figures, done.stderr.splitlines()) if notes else figures


def schema_keys():
    """The keys of a deess report entry that apply to arrays, from the one document that lists them
    (the keys that other features add are theirs to check)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "job", "report.schema.json")
    with open(path) as f:
        entry = json.load(f)["$defs"]["entryMembers"]["properties"]
    return {key for key, field in entry.items()
            if "Arrays." in field.get("description", "") and not field["description"].startswith("Added by")}


def json_text(value, fmt="%.3f"):
    """A figure as deess's report writes it."""
    if value is None or not np.isfinite(value):
        return None
    text = fmt % value
    return "0.000" if text == "-0.000" else text


def reference_texts(values):
    return [None if v is None else json_text(v) for v in values]


def assert_report_matches(report, reference):
    """The module's figures, printed as deess prints them, against deess's report (whose numbers are that
    text read back, so printing them again gives the same text)."""
    def same(got, expected, fmt="%.3f"):
        return json_text(got, fmt) == (None if expected is None else json_text(expected, fmt))

    for key, fmt in [("frequencyHz", "%.1f"), ("frequencyFoundHz", "%.1f"), ("splitFrequencyHz", "%.1f"),
                     ("rangeInForceDb", "%.3f"), ("rangeCeilingDb", "%.3f"), ("thresholdDb", "%.3f"),
                     ("detectorPeakDb", "%.3f"), ("largestReductionDb", "%.3f"),
                     ("averageReductionDb", "%.3f"), ("reducingShare", "%.4f"), ("sampleRate", "%.0f")]:
        assert same(report[key], reference[key], fmt), (key, report[key], reference[key])
    # Every key of deess's entry that applies to arrays, under the same name.
    missing = {key for key in schema_keys() if key in reference and key not in report}
    assert not missing, sorted(missing)
    assert report["listen"] == reference["listen"]
    assert same(report["relativeThresholdDb"], reference["relativeThresholdDb"])
    assert [json_text(v) for v in report["thresholdInForceDb"]] == reference_texts(reference["thresholdInForceDb"])
    assert report["settings"] == reference["settings"]
    for key in ("truncated", "framesExpected", "outputFormat", "format"):
        if key in report:
            assert report[key] == reference[key], (key, report[key], reference[key])
    assert report["channels"] == reference["channels"]
    assert report["frames"] == reference["frames"]
    assert len(report["outputPeakDb"]) == len(reference["outputPeakDb"])
    for got, expected in zip(report["outputPeakDb"], reference["outputPeakDb"]):
        assert same(got, expected), ("outputPeakDb", got, expected)
    assert report["clippedSamples"] == reference["clippedSamples"]
    assert report["nonFiniteSamples"] == reference["nonFiniteSamples"]
    assert report["stereo"] == reference["stereo"] and report["delta"] == reference["delta"]
    assert ("perChannel" in report) == ("perChannel" in reference)
    for got, expected in zip(report.get("perChannel", []), reference.get("perChannel", [])):
        for key, fmt in [("detectorPeakDb", "%.3f"), ("largestReductionDb", "%.3f"),
                         ("averageReductionDb", "%.3f"), ("reducingShare", "%.4f")]:
            assert same(got[key], expected[key], fmt), ("perChannel", key, got[key], expected[key])
