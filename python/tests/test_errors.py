# Bad inputs: the error a user can act on (TypeError for a wrong type or shape, ValueError naming the
# setting), and nothing changed: not the caller's array, not the stream, not a file.
import os

import numpy as np
import pytest

import zd_deess
from conftest import sibilant_signal, write_signal

AUDIO = sibilant_signal(48000, 2, 0.2).astype(np.float32)

BAD_AUDIO = [
    ([0.1, 0.2], TypeError, "numpy array"),
    (AUDIO.astype(np.int8), TypeError, "int8"),
    (AUDIO.astype(np.uint16), TypeError, "uint16"),
    (AUDIO.astype(np.int64), TypeError, "int64"),
    (AUDIO.astype(np.float16), TypeError, "float16"),
    (AUDIO.astype(np.complex64), TypeError, "complex64"),
    (AUDIO > 0, TypeError, "bool"),
    (AUDIO.T.copy(), TypeError, r"audio\.T"),
    (AUDIO[:5].T.copy(), TypeError, r"audio\.T"),
    (np.zeros((100, 3), np.float32), TypeError, "only mono and stereo"),
    (np.zeros((100, 0), np.float32), TypeError, "only mono and stereo"),
    (np.zeros((10, 2, 2), np.float32), TypeError, "3 dimensions"),
    (np.array(0.5, np.float32), TypeError, "0 dimensions"),
    (np.float32(0.5), TypeError, "numpy array, not float32"),
]


@pytest.mark.parametrize("audio,error,match", BAD_AUDIO, ids=[m for _, _, m in BAD_AUDIO])
def test_bad_audio(audio, error, match):
    with pytest.raises(error, match=match):
        zd_deess.process(audio, 48000)


INT32 = np.round(sibilant_signal(48000, 1, 0.1) * 8388607).astype(np.int32) * 256
BAD_BITS = [
    (AUDIO, 24, ValueError, "int32 samples only"),
    (INT32.astype(np.int16), 16, ValueError, "int32 samples only"),
    (INT32, 16, ValueError, "neither 24 nor 32"),
    (INT32, "24", TypeError, "expected 24 or 32"),
    (INT32 // 256, 24, ValueError, "low 8 bits"),  # right-justified 24-bit values
]


@pytest.mark.parametrize("audio,bits,error,match", BAD_BITS, ids=[m for *_, m in BAD_BITS])
def test_bad_bits(audio, bits, error, match):
    with pytest.raises(error, match=match):
        zd_deess.process(audio, 48000, bits=bits)


# Every kind of setting wrong in type and in value; each message starts with the keyword.
BAD_SETTINGS = [
    ({"threshold_db": -90}, ValueError, "threshold_db: -90 dBFS is below -80 dBFS"),
    ({"ratio": 0.5}, ValueError, "ratio: 0.5 is below 1"),
    ({"range_db": 41}, ValueError, "range_db: 41 dB is above 40 dB"),
    ({"attack_ms": -1}, ValueError, "attack_ms: -1 ms is below 0 ms"),
    ({"frequency_hz": float("nan")}, ValueError, "frequency_hz: nan is not a finite number"),
    ({"frequency_hz": 25000}, ValueError, "frequency_hz: 25000 Hz is at or above Nyquist"),
    ({"detection": "bandpass", "bandwidth_octaves": 3.5, "frequency_hz": 12000}, ValueError, "bandwidth_octaves: the band's upper edge"),
    ({"q": 0.1}, ValueError, "q:"),
    ({"split_hz": 5}, ValueError, "split_hz: 5 Hz is below 20 Hz"),
    ({"mode": "middle"}, ValueError, "mode: 'middle' is not 'split' or 'wide'"),
    ({"detection": "lowpass"}, ValueError, "detection: 'lowpass'"),
    ({"preset": "shouty"}, ValueError, "preset: unknown preset 'shouty' \\(presets: speech vocals gentle low-sibilants\\)"),
    ({"threshold_db": "loud"}, TypeError, "threshold_db: expected a number, not str"),
    ({"threshold_db": True}, TypeError, "threshold_db: expected a number, not bool"),
    ({"ratio": [4]}, TypeError, "ratio: expected a number, not list"),
    ({"detection": 1}, TypeError, "detection: expected 'bandpass' or 'highpass'"),
    ({"listen": "yes"}, TypeError, "listen: expected True or False"),
    ({"delta": 1}, TypeError, "delta: expected True or False"),
    ({"stereo": "both"}, ValueError, "stereo: 'both' is not 'linked', 'unlinked' or 'summed'"),
    ({"preset": 2}, TypeError, "preset: expected a preset name"),
    ({"thresh": -30}, TypeError, "unexpected keyword argument 'thresh'"),
]


@pytest.mark.parametrize("settings,error,match", BAD_SETTINGS, ids=[m.split(":")[0] for *_, m in BAD_SETTINGS])
def test_bad_settings(tmp_path, settings, error, match):
    before = AUDIO.copy()
    with pytest.raises(error, match=match):
        zd_deess.process(AUDIO, 48000, **settings)
    assert np.array_equal(AUDIO, before)
    with pytest.raises(error, match=match):
        zd_deess.DeEsser(48000, 2, **settings)
    write_signal(tmp_path / "in.wav", "PCM_16", 48000, 2, seconds=0.1)
    with pytest.raises(error, match=match):
        zd_deess.process_file(tmp_path / "in.wav", tmp_path / "out.wav", **settings)
    assert sorted(os.listdir(tmp_path)) == ["in.wav"]


def test_good_values_of_every_type():
    assert np.array_equal(zd_deess.process(INT32, 48000, bits=np.int64(24))[0], zd_deess.process(INT32, 48000, bits=24)[0])
    # numpy numbers and bools, integers for floats and None for "as the default" are all accepted.
    out, _ = zd_deess.process(AUDIO, np.float64(48000), threshold_db=np.float32(-36), ratio=6, listen=np.bool_(False),
                              knee_db=None, preset=None)
    assert np.array_equal(out, zd_deess.process(AUDIO, 48000, threshold_db=float(np.float32(-36)), ratio=6.0)[0])


def test_a_stream_refuses_a_frequency_found_from_the_whole_signal():
    for make in (lambda: zd_deess.DeEsser(48000, 2, frequency_hz="auto"),
                 lambda: zd_deess.DeEsser(48000, 2).set(frequency_hz="auto")):
        with pytest.raises(ValueError, match=r"frequency_hz: 'auto' .* use process\(\) or process_file\(\)"):
            make()
    with pytest.raises(TypeError, match="frequency_hz: expected a number, not str"):
        zd_deess.process(AUDIO, 48000, frequency_hz="high")


@pytest.mark.parametrize("rate,error,match", [
    (5000, ValueError, "sample_rate: 5000 Hz is below 8000 Hz"),
    (200000, ValueError, "sample_rate:"),
    ("48k", TypeError, "sample_rate: expected a number"),
    (None, TypeError, "sample_rate"),
])
def test_bad_sample_rate(rate, error, match):
    with pytest.raises(error, match=match):
        zd_deess.process(AUDIO, rate)
    with pytest.raises(error, match=match):
        zd_deess.DeEsser(rate, 2)


def test_rate_dependent_settings():
    # 6000 Hz is fine at 48 kHz and too high for an octave band at 16 kHz; the default moves with the rate.
    zd_deess.process(AUDIO, 48000, frequency_hz=6000, detection="bandpass")
    with pytest.raises(ValueError, match="bandwidth_octaves: the band's upper edge"):
        zd_deess.process(AUDIO, 16000, frequency_hz=6000, detection="bandpass")
    assert zd_deess.process(AUDIO, 16000)[1]["frequencyHz"] == pytest.approx(4800)


@pytest.mark.parametrize("channels,error,match", [(3, ValueError, "channels: 3 is neither 1 nor 2"),
                                                  (0, ValueError, "channels:"),
                                                  (2.0, TypeError, "channels: expected 1 or 2")])
def test_bad_channel_count(channels, error, match):
    with pytest.raises(error, match=match):
        zd_deess.DeEsser(48000, channels)


def test_a_stream_survives_every_refused_call():
    reference = zd_deess.DeEsser(48000, 2)
    d = zd_deess.DeEsser(48000, 2)
    first = AUDIO[:1000]
    assert np.array_equal(d.process(first), reference.process(first))
    settings = d.settings
    refused = [
        (lambda: d.process(AUDIO[:100, 0]), TypeError, "1 channel, but this DeEsser was made for 2"),
        (lambda: d.process(AUDIO[:100].astype(np.int8)), TypeError, "int8"),
        (lambda: d.process(AUDIO[:100], bits=24), ValueError, "bits"),
        (lambda: d.set(threshold_db=-90), ValueError, "threshold"),
        (lambda: d.set(ratio=6, mode="middle"), ValueError, "mode"),  # the good one is not kept either
        (lambda: d.set(stereo="summed"), ValueError, "stereo: fixed when the DeEsser is made"),
        (lambda: d.set(delta=1), TypeError, "delta: expected True or False"),
        (lambda: d.set(frequency_hz="high"), TypeError, "frequency"),
    ]
    for call, error, match in refused:
        with pytest.raises(error, match=match):
            call()
    assert d.settings == settings and d.frames == 1000
    rest = AUDIO[1000:]
    assert np.array_equal(d.process(rest), reference.process(rest))
    assert d.report() == reference.report()


def test_file_errors(tmp_path):
    source = tmp_path / "in.wav"
    write_signal(source, "FLOAT", 48000, 1, seconds=0.1)
    original = source.read_bytes()
    with pytest.raises(FileNotFoundError):
        zd_deess.process_file(tmp_path / "missing.wav", tmp_path / "out.wav")
    (tmp_path / "taken.wav").write_bytes(b"keep")
    with pytest.raises(FileExistsError, match="force=True"):
        zd_deess.process_file(source, tmp_path / "taken.wav")
    assert (tmp_path / "taken.wav").read_bytes() == b"keep"
    with pytest.raises(OSError, match="is the input itself"):
        zd_deess.process_file(source, source, force=True)
    os.link(source, tmp_path / "alias.wav")
    with pytest.raises(OSError, match="is the input itself"):
        zd_deess.process_file(source, tmp_path / "alias.wav", force=True)
    (tmp_path / "text.wav").write_text("not audio")
    with pytest.raises(OSError, match="not a readable audio file"):
        zd_deess.process_file(tmp_path / "text.wav", tmp_path / "out.wav")
    with pytest.raises(TypeError):
        zd_deess.process_file(3, tmp_path / "out.wav")
    assert source.read_bytes() == original
    assert sorted(os.listdir(tmp_path)) == ["alias.wav", "in.wav", "taken.wav", "text.wav"]
    zd_deess.process_file(source, tmp_path / "taken.wav", force=True)
    assert (tmp_path / "taken.wav").read_bytes()[:4] == b"RIFF"


def test_arrays_in_any_layout():
    # Fortran order, strided and byte-swapped inputs give the result of their plain copy, and stay as
    # they were.
    plain = zd_deess.process(AUDIO, 48000)[0]
    for audio in (np.asfortranarray(AUDIO), AUDIO.astype(">f4")):
        before = audio.copy()
        out, _ = zd_deess.process(audio, 48000)
        assert np.array_equal(out, plain) and np.array_equal(audio, before)
    wide = np.zeros((len(AUDIO), 4), np.float32)
    wide[:, ::2] = AUDIO
    out, _ = zd_deess.process(wide[:, ::2], 48000)
    assert np.array_equal(out, plain) and np.array_equal(wide[:, ::2], AUDIO)
    mono = np.ascontiguousarray(AUDIO[:, :1])
    out, _ = zd_deess.process(mono, 48000)
    assert out.shape == mono.shape and np.array_equal(out[:, 0], zd_deess.process(mono[:, 0], 48000)[0])
    empty, report = zd_deess.process(np.zeros((0, 2), np.int16), 48000)
    assert empty.shape == (0, 2) and report["frames"] == 0 and report["reducingShare"] == 0
