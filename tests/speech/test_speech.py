"""deess on speech: the colour its defaults leave at about 6 dB of sibilance reduction, and the relative
threshold's independence of the recording level. Recorded voice from Debian's klettres-data, synthetic
voice from espeak-ng (both installed by scripts/install-deps.sh); deess given by DEESS_EXE."""

import os
import tempfile

import numpy as np
import pytest
import soundfile

import speech_figures as sf

DEESS = os.environ.get("DEESS_EXE", "dist/bin/deess")

# At about 6 dB of sibilance reduction, what the rest of the voice may lose.
LIMITS = {"vowels": 1.0, "longTerm": 1.0, "lowDuringSibilants": 1.5}
TARGET_DB = 6.0


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="deess-speech-") as d:
        yield d


@pytest.fixture(scope="module", params=["recorded", "synthetic"])
def corpus(request, workdir):
    if request.param == "recorded":
        assert sf.human_speech_files(), "klettres-data is not installed (scripts/install-deps.sh installs it)"
        x, rate = sf.human_corpus()
    else:
        x, rate = sf.synthetic_corpus(workdir)
    path = os.path.join(workdir, request.param + ".wav")
    sf.write(path, x, rate)
    return request.param, path, sf.read(path), rate


def processed(workdir, source, options):
    target = os.path.join(workdir, "out.wav")
    sf.run_deess(DEESS, source, target, options)
    return sf.read(target)


def test_defaults_leave_little_colour_at_6_db(corpus, workdir):
    name, path, dry, rate = corpus
    threshold, f = sf.calibrate(lambda t: processed(workdir, path, ["--threshold", "%.3f" % t]), dry, rate)
    # Enough of both kinds of frame for the figures to mean something.
    assert f["sibilantFrames"] >= 100 and f["vowelFrames"] >= 300, f
    assert abs(f["sibilance"] - TARGET_DB) < 0.3, (threshold, f)
    for key, limit in LIMITS.items():
        assert f[key] <= limit, "%s: %s %.2f dB above %.1f dB at threshold %.1f dBFS (%s)" % (
            name, key, f[key], limit, threshold, f)


def test_relative_threshold_holds_at_every_recording_level(corpus, workdir):
    name, path, dry, rate = corpus
    report = os.path.join(workdir, "report.json")
    rows = []
    for peak in (-30, -20, -10, 0):
        source = os.path.join(workdir, "level%d.wav" % -peak)
        sf.write(source, dry / np.abs(dry).max() * 10 ** (peak / 20), rate)
        r = sf.run_deess(DEESS, source, os.path.join(workdir, "out.wav"), ["--relative", "-20"], report)
        rows.append((peak, r["averageReductionDb"], 100 * r["reducingShare"]))
    average = [r[1] for r in rows]
    share = [r[2] for r in rows]
    # It de-esses at all, and alike at every level.
    assert min(average) > 1.0 and min(share) > 2.0, rows
    assert max(average) - min(average) <= 1.0, rows
    assert max(share) - min(share) <= 5.0, rows


@pytest.mark.parametrize("subtype", ["PCM_16", "FLOAT"])
def test_relative_threshold_above_everything_gives_the_input_back(subtype, corpus, workdir):
    name, path, dry, rate = corpus
    source = os.path.join(workdir, "exact.wav")
    soundfile.write(source, dry * 0.9, rate, subtype=subtype)
    target = os.path.join(workdir, "exact-out.wav")
    sf.run_deess(DEESS, source, target, ["--relative", "20"])
    kind = "int16" if subtype == "PCM_16" else "float32"
    a, _ = soundfile.read(source, dtype=kind)
    b, _ = soundfile.read(target, dtype=kind)
    assert a.tobytes() == b.tobytes()


def test_relative_threshold_at_its_floor_is_the_absolute_one(corpus, workdir):
    # The voice's level 40 dB down stays below -24 dBFS throughout: the floor is in force everywhere,
    # so the output is that of the absolute threshold, bit for bit.
    name, path, dry, rate = corpus
    a = processed(workdir, path, ["--threshold", "-24"])
    b = processed(workdir, path, ["--threshold", "-24", "--relative", "-40"])
    assert np.array_equal(a, b) and sf.figures(dry, a, rate)["sibilance"] > 0.5
