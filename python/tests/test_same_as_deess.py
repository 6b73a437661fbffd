# The module against deess on the same files: process_file() writes deess's bytes, process() on what
# soundfile reads gives deess's samples, and both report deess's figures.
import warnings

import numpy as np
import pytest
import soundfile as sf

import zd_deess
from conftest import assert_report_matches, run_deess, sibilant_signal, write_signal

# subtype, rate, channels, settings, signal: every sample path, both entry points and summed stereo, and
# each kind of setting at least once.
CASES = [
    ("PCM_16", 48000, 1, {}, {}),
    ("PCM_16", 44100, 2, {"preset": "speech", "threshold_db": -36}, {}),
    ("PCM_16", 22050, 1, {"detection": "highpass", "frequency_hz": 5000, "split_hz": 1200}, {}),
    ("FLOAT", 48000, 1, {"threshold_db": -40, "ratio": 8, "knee_db": 0}, {}),
    ("FLOAT", 48000, 2, {}, {}),
    ("FLOAT", 48000, 2, {"stereo": "summed", "attack_ms": 0.5, "release_ms": 200}, {}),
    ("FLOAT", 48000, 2, {"range_db": 3}, {"level": 1.6, "clip": False}),  # the output clips
    ("PCM_24", 48000, 2, {"mode": "wide", "range_db": 20}, {}),
    ("PCM_32", 96000, 1, {"frequency_hz": 7500, "q": 2}, {}),
    ("DOUBLE", 48000, 2, {"listen": True}, {}),
    ("PCM_16", 48000, 2, {"preset": "gentle"}, {"level": 0.02}),  # nothing above the threshold
    ("PCM_16", 48000, 2, {"stereo": "unlinked", "threshold_db": -34}, {}),
    ("FLOAT", 44100, 2, {"stereo": "unlinked", "delta": True}, {}),
    ("PCM_24", 48000, 1, {"delta": True, "ratio": 10}, {}),
    ("PCM_16", 8000, 1, {}, {}),  # the default frequency moves with the rate
    ("PCM_16", 48000, 1, {"range_db": 30}, {}),  # beyond what the split delivers: its ceiling, and a note
    ("FLOAT", 44100, 2, {"frequency_hz": "auto"}, {}),  # found by the analysis pass
    ("PCM_24", 48000, 1, {"frequency_hz": "auto", "threshold_db": -36}, {}),
]


def bits_of(a):
    """Samples as their bit patterns, so that equality is exact for floats too."""
    return a.view({2: np.uint16, 4: np.uint32, 8: np.uint64}[a.dtype.itemsize])


@pytest.mark.parametrize("subtype,rate,channels,settings,signal", CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}ch-{'-'.join(c[3]) or 'defaults'}" for c in CASES])
def test_same_as_deess(tmp_path, deess_program, subtype, rate, channels, settings, signal):
    source = tmp_path / "in.wav"
    written = write_signal(source, subtype, rate, channels, **signal)
    reference, reference_notes = run_deess(deess_program, source, tmp_path / "deess.wav", tmp_path / "deess.json",
                                           notes=True, **settings)

    # The module's own file helper: the same bytes.
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        report = zd_deess.process_file(source, tmp_path / "module.wav", **settings)
    # What the rate or a range beyond the ceiling changed, as deess says it on stderr.
    assert [f"deess: {w.message}" for w in said] == reference_notes
    assert bool(reference_notes) == (rate == 8000 or settings.get("range_db", 0) > report["rangeCeilingDb"])
    assert report["rangeInForceDb"] <= report["rangeCeilingDb"]
    if "range_db" in settings:
        assert report["rangeInForceDb"] == min(settings["range_db"], report["rangeCeilingDb"])
    assert (tmp_path / "module.wav").read_bytes() == (tmp_path / "deess.wav").read_bytes()
    assert_report_matches(report, reference)
    assert report["input"] == str(source) and report["output"] == str(tmp_path / "module.wav")

    # The soundfile recipe: the same samples, and written back, the same samples in the file.
    info = sf.info(source)
    dtype, bits = zd_deess.soundfile_dtype(info.subtype)
    audio, file_rate = sf.read(source, dtype=dtype)
    before = audio.copy()
    out, report = zd_deess.process(audio, file_rate, bits=bits, **settings)
    expected, _ = sf.read(tmp_path / "deess.wav", dtype=dtype)
    assert out.dtype == audio.dtype and out.shape == audio.shape == written.shape
    assert np.array_equal(bits_of(out), bits_of(expected))
    assert np.array_equal(audio, before)
    assert_report_matches(report, reference)
    sf.write(tmp_path / "recipe.wav", out, file_rate, subtype=info.subtype, format=info.format)
    again, _ = sf.read(tmp_path / "recipe.wav", dtype=dtype)
    assert np.array_equal(bits_of(again), bits_of(expected))


def test_reduces_and_passes_quiet_input_unchanged(tmp_path):
    # The cases above would also pass if both sides did nothing: the signal must be reduced, and a quiet
    # one come back bit for bit.
    loud = write_signal(tmp_path / "loud.wav", "PCM_16", 48000, 1)
    out, report = zd_deess.process(loud, 48000)
    assert report["largestReductionDb"] > 3 and 0.05 < report["reducingShare"] < 1
    assert not np.array_equal(out, loud)
    quiet = write_signal(tmp_path / "quiet.wav", "PCM_16", 48000, 1, level=0.001)
    out, report = zd_deess.process(quiet, 48000)
    assert report["largestReductionDb"] == 0 and np.array_equal(out, quiet)


@pytest.mark.parametrize("subtype,same_bytes", [("PCM_16", True), ("PCM_24", False)])
def test_flac(tmp_path, deess_program, subtype, same_bytes):
    # FLAC through libsndfile as deess writes it. 24-bit frames come out of the x86-64 libFLAC in other
    # bytes than out of the i386 one deess links, for the same samples; a short 16-bit file meets no frame
    # where the two choose differently (a longer one may: see below).
    source = tmp_path / "in.flac"
    write_signal(source, subtype, 48000, 2, seconds=0.5)
    run_deess(deess_program, source, tmp_path / "deess.flac", threshold_db=-36)
    zd_deess.process_file(source, tmp_path / "module.flac", threshold_db=-36)
    ours, theirs = (tmp_path / "module.flac").read_bytes(), (tmp_path / "deess.flac").read_bytes()
    if same_bytes:
        assert ours == theirs
    assert np.array_equal(sf.read(tmp_path / "module.flac", dtype="int32")[0],
                          sf.read(tmp_path / "deess.flac", dtype="int32")[0])


def test_truncated_file_warns_and_is_flagged(tmp_path, deess_program):
    # A take cut short: processed as far as it goes, with deess's warning line as a warning, and the
    # report flags it with the frames the header promised.
    whole = tmp_path / "whole.wav"
    write_signal(whole, "PCM_16", 48000, 2)
    cut = tmp_path / "cut.wav"
    cut.write_bytes(whole.read_bytes()[:60000])
    reference, notes = run_deess(deess_program, cut, tmp_path / "deess.wav", tmp_path / "deess.json", notes=True)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        report = zd_deess.process_file(cut, tmp_path / "module.wav")
    assert [f"deess: {w.message}" for w in said] == notes
    assert len(notes) == 1 and "truncated" in notes[0]
    assert report["truncated"] is True and report["framesExpected"] == reference["framesExpected"] == 48000
    assert_report_matches(report, reference)
    assert (tmp_path / "module.wav").read_bytes() == (tmp_path / "deess.wav").read_bytes()


def test_flac_where_the_encoders_part(tmp_path, deess_program):
    # A steady tone with bursts, 16-bit at 44.1 kHz: about 34 s in, the x86-64 libFLAC the module links
    # and the i386 one deess links choose another encoding for a frame (their floating-point analysis
    # differs), and from there the bytes part, as in a long recording. What holds is what the README
    # says: the same samples, and so the same MD5 signature in STREAMINFO; WAV stays byte for byte.
    rate = 44100
    t = np.arange(40 * rate) / rate
    tone = 0.3 * np.sin(2 * np.pi * (150 + 20 * np.sin(2 * np.pi * 0.3 * t)) * t)
    tone += 0.1 * np.sin(2 * np.pi * 2400 * t) * (t % 1 > 0.7)
    source = tmp_path / "tone.flac"
    sf.write(source, np.round(tone * 32767).astype(np.int16), rate, subtype="PCM_16")
    for name in ("out.flac", "out.wav"):
        run_deess(deess_program, source, tmp_path / f"deess-{name}")
        zd_deess.process_file(source, tmp_path / f"module-{name}")
    ours, theirs = (tmp_path / "module-out.flac").read_bytes(), (tmp_path / "deess-out.flac").read_bytes()
    assert ours[26:42] == theirs[26:42]  # STREAMINFO's MD5 of the samples
    assert np.array_equal(sf.read(tmp_path / "module-out.flac", dtype="int16")[0],
                          sf.read(tmp_path / "deess-out.flac", dtype="int16")[0])
    assert (tmp_path / "module-out.wav").read_bytes() == (tmp_path / "deess-out.wav").read_bytes()


@pytest.mark.parametrize("stereo", ["linked", "unlinked", "summed"])
def test_bad_samples_count_as_zero_as_in_deess(tmp_path, deess_program, stereo):
    """A NaN and infinities in a float file give the output of the same file with zeros there, through
    process_file(), process() and a stream, as deess gives it; the report counts them."""
    audio = sibilant_signal(48000, 2, seconds=0.5).astype(np.float32)
    zeros = audio.copy()
    bad = audio.copy()
    for frame, channel, value in [(0, 0, np.nan), (3001, 1, np.inf), (3002, 0, -np.inf), (9000, 1, np.nan)]:
        bad[frame, channel] = value
        zeros[frame, channel] = 0.0
    sf.write(tmp_path / "bad.wav", bad, 48000, subtype="FLOAT")
    sf.write(tmp_path / "zeros.wav", zeros, 48000, subtype="FLOAT")
    reference, said = run_deess(deess_program, tmp_path / "bad.wav", tmp_path / "deess.wav",
                                tmp_path / "deess.json", notes=True, stereo=stereo)
    assert reference["nonFiniteSamples"] == 4 and len(said) == 1
    run_deess(deess_program, tmp_path / "zeros.wav", tmp_path / "zeros-out.wav", stereo=stereo)
    assert (tmp_path / "deess.wav").read_bytes() == (tmp_path / "zeros-out.wav").read_bytes()

    report = zd_deess.process_file(tmp_path / "bad.wav", tmp_path / "module.wav", stereo=stereo)
    assert (tmp_path / "module.wav").read_bytes() == (tmp_path / "deess.wav").read_bytes()
    assert report["nonFiniteSamples"] == 4

    expected, _ = sf.read(tmp_path / "deess.wav", dtype="float32")
    for samples in (bad, bad.astype(np.float64)):
        out, figures = zd_deess.process(samples, 48000, stereo=stereo)
        assert np.array_equal(bits_of(out.astype(np.float32)), bits_of(expected))
        assert_report_matches(figures, reference)
    # In blocks of whole 64-frame blocks: the zeros are dropouts that the click guard keeps out, deciding
    # each 64-frame block from what the call that starts it holds.
    stream = zd_deess.DeEsser(48000, 2, stereo=stereo)
    pieces = [stream.process(bad[i:i + 1024]) for i in range(0, len(bad), 1024)]
    assert np.array_equal(bits_of(np.concatenate(pieces)), bits_of(expected))
    assert stream.report()["nonFiniteSamples"] == 4
