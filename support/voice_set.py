"""Speech of many speakers, for tuning the defaults and presets and for the tests that hold them: every
language of Debian's klettres-data (recorded letters and syllables, one or two speakers each) and
espeak-ng's voices with its variants. Part of the set is kept aside: tuning looks only at the rest, and
the kept-aside voices show whether what was tuned carries over.

Each voice is one mono signal at 44.1 kHz (klettres's rate; espeak-ng's 22.05 kHz doubled), its
recordings one after another and each brought to the same active level, peaking at -3 dBFS.
"""

import glob
import os
import subprocess

import numpy as np
import soundfile

import speech_figures as sf

RATE = 44100
# Enough of every voice for its figures to settle, without the longest folders outweighing the rest.
SECONDS = 60.0

# Languages and espeak-ng voices left out of the tuning, to check it on voices it never saw.
KEPT_ASIDE_LANGUAGES = ("hu", "nl", "pt_BR", "ru", "tn", "uk")
TUNING_LANGUAGES = ("ar", "cs", "da", "de", "en", "en_GB", "es", "fr", "he", "it", "lt", "ml", "nb", "nds")

# espeak-ng: a language voice with a variant (male and female, breathy, low and high).
TUNING_SYNTHETIC = (("en-us", ""), ("en-us", "f3"), ("de", "m3"), ("fr-fr", "f2"), ("es", "m5"),
                    ("it", "f4"), ("pl", "Andy"), ("sv", "Annie"))
KEPT_ASIDE_SYNTHETIC = (("en-gb", "f1"), ("ru", "m2"), ("nl", "Alicia"), ("pt-br", "klatt3"))


def _klettres_files(language):
    folder = os.path.join("/usr/share/klettres", language)
    return sorted(glob.glob(os.path.join(folder, "alpha", "*.ogg")) +
                  glob.glob(os.path.join(folder, "syllab", "*.ogg")))


def _levelled(parts, rate):
    out = []
    for y in parts:
        y = sf.trimmed(y, rate)
        if y.size < rate // 20:
            continue
        out += [y / np.sqrt(sf.active_level(y)), np.zeros(int(0.25 * rate))]
    x = np.concatenate(out)
    return x / np.abs(x).max() * 10 ** (-3 / 20)


def recorded(language, seconds=SECONDS):
    """One klettres language as one voice: its files in a spread order (letters and syllables alike)
    until the length is reached."""
    files = [f for f in _klettres_files(language) if soundfile.info(f).samplerate == RATE]
    # Every n-th file first, so that a long folder gives a sample of its whole alphabet.
    order = [f for k in range(4) for f in files[k::4]]
    parts, total = [], 0.0
    for path in order:
        x, _ = soundfile.read(path, dtype="float64", always_2d=True)
        parts.append(x.mean(axis=1))
        total += len(parts[-1]) / RATE + 0.25
        if total >= seconds:
            break
    return _levelled(parts, RATE)


def synthetic(voice, variant, workdir):
    path = os.path.join(workdir, "espeak-%s-%s.wav" % (voice, variant or "plain"))
    name = voice + ("+" + variant if variant else "")
    subprocess.run(["espeak-ng", "-v", name, "-s", "150", "-w", path, sf.SYNTHETIC_TEXT], check=True)
    x, rate = soundfile.read(path, dtype="float64", always_2d=True)
    x = x.mean(axis=1)
    if rate != RATE:
        x = resampled(x, rate, RATE)
    return _levelled([x], RATE)


def voices(which, workdir):
    """(name, signal) for the tuning set ("tuning"), the kept-aside set ("kept") or both ("all")."""
    languages, synth = (), ()
    if which in ("tuning", "all"):
        languages += TUNING_LANGUAGES
        synth += TUNING_SYNTHETIC
    if which in ("kept", "all"):
        languages += KEPT_ASIDE_LANGUAGES
        synth += KEPT_ASIDE_SYNTHETIC
    out = [("klettres " + lang, recorded(lang)) for lang in languages if _klettres_files(lang)]
    out += [("espeak %s%s" % (v, "+" + var if var else ""), synthetic(v, var, workdir)) for v, var in synth]
    return out


def resampled(x, rate, to):
    """A signal at another rate by cutting or padding its spectrum (whole-signal, band-limited). The
    signal is padded with silence to a length whose transform is fast at both rates."""
    length = int(round(len(x) * to / rate))
    block = rate // np.gcd(int(rate), int(to))
    n = block * int(2 ** np.ceil(np.log2(len(x) / block + 1)))
    m = n * int(to) // int(rate)
    spectrum = np.fft.rfft(x, n)
    out = np.zeros(m // 2 + 1, dtype=complex)
    k = min(out.size, spectrum.size)
    out[:k] = spectrum[:k]
    return np.fft.irfft(out, m)[:length] * (m / n)


def vowel_frames_cut(dry, wet, rate, db=1.0):
    """The share of the vowel frames whose 4-10 kHz energy the processing cut by more than db."""
    n = min(len(dry), len(wet))
    dry, wet = dry[:n], wet[:n]
    _, vowel, _ = sf.classify(dry, rate)
    a = sf._band(sf._spectra(dry), rate, 4000, 10000)[vowel]
    b = sf._band(sf._spectra(wet), rate, 4000, 10000)[vowel]
    if a.size == 0:
        return 0.0
    cut = 10 * np.log10((a + 1e-20) / (b + 1e-20))
    return float((cut > db).mean())
