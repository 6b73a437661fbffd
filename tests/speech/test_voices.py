"""deess on many voices (support/voice_set.py: klettres-data's languages and espeak-ng's voices with
variants, part of them kept aside from the tuning): the relative threshold at every recording level, the
speech and low-sibilants presets against the defaults, and the defaults at rates too low for their
frequency."""

import os
import tempfile

import numpy as np
import pytest

import speech_figures as sf
import voice_set as vs

DEESS = os.environ.get("DEESS_EXE", "dist/bin/deess")


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="deess-voices-") as d:
        yield d


@pytest.fixture(scope="module")
def voices(workdir):
    """{set: [(name, path, signal)]} for the tuning set and the kept-aside set, written once."""
    out = {}
    for which in ("tuning", "kept"):
        rows = []
        for name, x in vs.voices(which, workdir):
            path = os.path.join(workdir, name.replace(" ", "_").replace("+", "_") + ".wav")
            sf.write(path, x, vs.RATE)
            rows.append((name, path, sf.read(path)))
        out[which] = rows
    assert len(out["tuning"]) >= 20 and len(out["kept"]) >= 8, "klettres-data or espeak-ng is missing"
    return out


def processed(path, options):
    target = path[:-4] + "-out.wav"
    sf.run_deess(DEESS, path, target, options)
    return sf.read(target)


def every_voice(voices):
    return voices["tuning"] + voices["kept"]


def test_relative_threshold_reduces_alike_from_minus_30_to_0_dbfs_on_every_voice(voices, workdir):
    failures = []
    for name, path, dry in every_voice(voices):
        rows = []
        for peak in (-30, -20, -10, 0):
            source = os.path.join(workdir, "level.wav")
            sf.write(source, dry / np.abs(dry).max() * 10 ** (peak / 20), vs.RATE)
            report = os.path.join(workdir, "level.json")
            r = sf.run_deess(DEESS, source, os.path.join(workdir, "level-out.wav"), ["--relative", "-20"], report)
            rows.append((r["averageReductionDb"], 100 * r["reducingShare"]))
        average, share = [r[0] for r in rows], [r[1] for r in rows]
        if min(average) <= 1.0 or max(average) - min(average) > 1.0 or max(share) - min(share) > 5.0:
            failures.append((name, rows))
    assert not failures, failures


def vowel_frames_cut(rows, options):
    """The share of all vowel frames of these voices whose upper band loses more than 1 dB."""
    cut = total = 0
    for name, path, dry in rows:
        wet = processed(path, options)
        _, vowel, _ = sf.classify(dry, vs.RATE)
        share = vs.vowel_frames_cut(dry, wet, vs.RATE)
        cut += share * vowel.sum()
        total += vowel.sum()
    return cut / total


@pytest.mark.parametrize("which", ["tuning", "kept"])
def test_the_speech_preset_cuts_no_more_vowel_frames_than_the_defaults(voices, which):
    defaults = vowel_frames_cut(voices[which], [])
    speech = vowel_frames_cut(voices[which], ["--preset", "speech"])
    assert speech <= defaults, (which, speech, defaults)


def sibilant_centre(dry):
    """The frequency below which half the sibilant frames' power from 2 to 12 kHz lies."""
    sibilant, _, _ = sf.classify(dry, vs.RATE)
    spectra = sf._spectra(dry)[sibilant]
    f = np.fft.rfftfreq(sf.FRAME, 1.0 / vs.RATE)
    band = (f > 2000) & (f < 12000)
    power = spectra[:, band].sum(axis=0)
    return f[band][np.searchsorted(np.cumsum(power) / power.sum(), 0.5)]


def test_the_low_sibilants_preset_reaches_the_voices_the_defaults_edge_misses(voices):
    low = [(n, p, x) for n, p, x in every_voice(voices) if sf.classify(x, vs.RATE)[0].sum() >= 20
           and sibilant_centre(x) < 5300.0]
    assert len(low) >= 5, [n for n, _, _ in low]
    rows = []
    for name, path, dry in low:
        a = sf.figures(dry, processed(path, []), vs.RATE)
        b = sf.figures(dry, processed(path, ["--preset", "low-sibilants"]), vs.RATE)
        rows.append((name, round(b["sibilance"], 2), round(a["lowDuringSibilants"], 2),
                     round(b["lowDuringSibilants"], 2)))
    # At least 3 dB off every such voice, the voice below 3.5 kHz about as steady as at the defaults,
    # and fewer vowel frames touched than the defaults touch.
    assert all(r[1] >= 3.0 for r in rows), rows
    assert all(r[3] <= r[2] + 0.5 for r in rows), rows
    assert vowel_frames_cut(low, ["--preset", "low-sibilants"]) <= vowel_frames_cut(low, [])


def low_rate_figures(full, dry, wet, rate):
    """Figures of a voice processed at a low rate, on the frames of its full-rate recording: vowel energy
    from 300 Hz to 2.5 kHz outside sibilants, and the sibilants that reach the band from 2.5 kHz to
    Nyquist (a fifth of their frame's power there), measured there."""
    up = lambda y: vs.resampled(y, rate, vs.RATE)[: len(full)]  # noqa: E731
    d, w = up(dry), up(wet)
    n = min(len(full), len(d), len(w))
    full, d, w = full[:n], d[:n], w[:n]
    sibilant, _, sounding = sf.classify(full, vs.RATE)
    sd, sw = sf._spectra(d), sf._spectra(w)
    top = 0.95 * rate / 2

    def energies(mask, low, high):
        return sf._band(sd, vs.RATE, low, high)[mask].sum(), sf._band(sw, vs.RATE, low, high)[mask].sum()

    reach = sibilant & (sf._band(sd, vs.RATE, 2500, top) > 0.2 * (sd.sum(axis=1) + 1e-30))
    return energies(sounding & ~sibilant, 300, 2500), energies(reach, 2500, top)


@pytest.mark.parametrize("rate", [8000, 11025, 12000])
def test_at_low_rates_the_defaults_spare_the_vowels_and_still_take_the_sibilants(voices, workdir, rate):
    vowels, sibilants = [], np.zeros(2)
    for name, path, full in every_voice(voices):
        y = vs.resampled(full, vs.RATE, rate)
        source = os.path.join(workdir, "low.wav")
        sf.write(source, y / np.abs(y).max() * 10 ** (-3 / 20), rate)
        dry = sf.read(source)
        (va, vb), (sa, sb) = low_rate_figures(full, dry, processed(source, []), rate)
        vowels.append((name, 10 * np.log10(va / vb)))
        sibilants += (sa, sb)
    assert max(v for _, v in vowels) <= 1.0, vowels
    assert 10 * np.log10(sibilants[0] / sibilants[1]) >= 3.0
