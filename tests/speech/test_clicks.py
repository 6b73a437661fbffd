"""Clicks and the detector: one-sample clicks in a steady voiced signal reduce nothing, while on speech
of many speakers the de-esser does what it did when clicks reached the detector (--detect-clicks).
Recorded voices from Debian's klettres-data (one speaker per language), synthetic ones from espeak-ng
voices and variants; deess given by DEESS_EXE."""

import os
import tempfile

import numpy as np
import pytest
import soundfile

import speech_figures as sf

DEESS = os.environ.get("DEESS_EXE", "dist/bin/deess")
RATE = 48000
SPEAKERS = ["en", "en_GB", "fr", "de", "es", "it", "nl", "ru", "pt_BR", "hu", "cs", "da"]
VOICES = ["en-us", "en-us+f2", "en+m3", "en-gb+f4", "en-gb-scotland", "en-us+klatt2", "en+f5"]


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="deess-clicks-") as d:
        yield d


def vowel_with_clicks(strength, offset, seconds=4.0):
    """A steady vowel-like tone (harmonics of 131 Hz up to 4 kHz, formants near 700 Hz and 1.2 kHz) at
    -12 dBFS peak, a 5 kHz probe at -50 dBFS, and a one-sample click every 100 ms."""
    n = np.arange(int(seconds * RATE))
    x = np.zeros(len(n))
    for k in range(1, int(4000 / 131.0) + 1):
        f = 131.0 * k
        amplitude = (1 + 3 * np.exp(-(((f - 700) / 200) ** 2)) + 2 * np.exp(-(((f - 1200) / 250) ** 2))) / k
        x += amplitude * np.sin(2 * np.pi * f * n / RATE + 0.7 * k * k)
    x *= 10 ** (-12 / 20) / np.abs(x).max()
    x *= np.minimum(1.0, n / (0.02 * RATE))  # faded in, so that the start is no step
    x += 10 ** (-50 / 20) * np.sin(2 * np.pi * 5000 * n / RATE)
    x[offset :: RATE // 10] += strength
    return x


def probe_loss_db(dry, wet, f=5000.0):
    """How much of the probe the output lost, from the first half second on."""
    n = np.arange(RATE // 2, len(dry))
    carrier = np.exp(-2j * np.pi * f * n / RATE)
    return 20 * np.log10(np.abs(np.sum(dry[n] * carrier)) / np.abs(np.sum(wet[n] * carrier)))


def run(workdir, x, rate, options, subtype="FLOAT", name="in"):
    source = os.path.join(workdir, name + ".wav")
    target = os.path.join(workdir, name + "-out.wav")
    soundfile.write(source, x, rate, subtype=subtype)
    report = sf.run_deess(DEESS, source, target, options, os.path.join(workdir, name + ".json"))
    return sf.read(source), sf.read(target), report


# Strength (of full scale), where the clicks fall in the engine's 64-frame blocks, the file's samples.
CLICK_CASES = [(0.1, 0, "FLOAT"), (0.1, 41, "PCM_16"), (0.3, 17, "FLOAT"), (0.3, 63, "PCM_16")]


@pytest.mark.parametrize("strength,offset,subtype", CLICK_CASES)
def test_clicks_in_a_steady_vowel_reduce_nothing(strength, offset, subtype, workdir):
    x = vowel_with_clicks(strength, offset)
    dry, wet, r = run(workdir, x, RATE, [], subtype)
    loss = probe_loss_db(dry, wet)
    assert loss <= 0.5 and r["reducingShare"] < 0.10, (loss, r)
    # The clicks alone are what a detector that hears them reduces for.
    dry, wet, r = run(workdir, x, RATE, ["--detect-clicks"], subtype)
    assert probe_loss_db(dry, wet) > 0.8 and r["reducingShare"] > 0.4, r


def speech():
    for folder in SPEAKERS:
        yield "recorded-" + folder, lambda workdir, f=folder: sf.speaker_corpus(f)
    for voice in VOICES:
        yield "espeak-ng-" + voice, lambda workdir, v=voice: sf.voice_corpus(workdir, v)


@pytest.mark.parametrize("name,corpus", list(speech()), ids=[n for n, _ in speech()])
def test_speech_is_de_essed_as_when_clicks_reached_the_detector(name, corpus, workdir):
    x, rate = corpus(workdir)
    assert x is not None, "klettres-data is not installed (scripts/install-deps.sh --test installs it)"
    dry, guarded, _ = run(workdir, x, rate, [], name="speech")
    _, plain, _ = run(workdir, x, rate, ["--detect-clicks"], name="speech")
    a, b = sf.figures(dry, guarded, rate), sf.figures(dry, plain, rate)
    assert b["sibilantFrames"] >= 20, b
    assert abs(a["sibilance"] - b["sibilance"]) <= 0.5, (a, b)
    assert abs(a["lowDuringSibilants"] - b["lowDuringSibilants"]) <= 0.2, (a, b)
    assert sf.vowel_frames_cut(dry, guarded, rate) <= sf.vowel_frames_cut(dry, plain, rate), (a, b)


@pytest.mark.parametrize("strength", [0.1, 0.2])
def test_small_clicks_in_speech_leave_the_vowels_alone(strength, workdir):
    # A take with small clicks (0.1 ms) in and between its words: with the guard its vowel frames are
    # cut hardly more often than the clean take's, and its sibilants lose what theirs do.
    x, rate = sf.speaker_corpus("en_GB")
    rng = np.random.default_rng(7)
    clicked = x.copy()
    width = max(1, int(0.0001 * rate))
    for at in rng.integers(0, len(x) - width, size=len(x) // int(0.15 * rate)):
        clicked[at : at + width] += strength * rng.choice([-1.0, 1.0])
    dry, clean, _ = run(workdir, x, rate, [], name="clean")
    dirty, guarded, _ = run(workdir, clicked, rate, [], name="clicked")
    _, plain, _ = run(workdir, clicked, rate, ["--detect-clicks"], name="clicked")
    c, g = sf.figures(dry, clean, rate), sf.figures(dirty, guarded, rate)
    cut = [sf.vowel_frames_cut(dry, clean, rate), sf.vowel_frames_cut(dirty, guarded, rate),
           sf.vowel_frames_cut(dirty, plain, rate)]
    share = 0.01 * c["vowelFrames"]
    assert cut[1] <= cut[0] + share and abs(g["sibilance"] - c["sibilance"]) <= 0.5, (cut, c, g)
    # Without the guard the clicks cut the vowels.
    assert cut[2] >= cut[1] + 2 * share, cut
