"""What a de-esser does to speech, measured from the dry and the processed signal.

Frames of the dry signal are sorted into sibilants (4-10 kHz holds more than half the frame's energy)
and vowels (bright-free, voiced frames: most energy below 1 kHz, little in 4-10 kHz); the figures
compare band energies of the same frames before and after. Used by the colour tests and by the peer
comparison in bench/colour, so that both measure the same way.
"""

import glob
import json
import os
import subprocess

import numpy as np
import soundfile

FRAME = 1024  # about 23 ms at 44.1 kHz
HOP = 512
SIBILANT_SHARE = 0.5  # of the frame's energy in 4-10 kHz
VOWEL_HIGH_SHARE = 0.05  # at most this share in 4-10 kHz
VOWEL_LOW_SHARE = 0.5  # at least this share in 100-1000 Hz
SILENCE_DB = -45.0  # frames this far below the loudest frame are left out
VOWEL_DB = -30.0  # vowels: the loud, voiced core
LOW_BAND_HZ = 3500.0

HUMAN_FOLDERS = ("/usr/share/klettres/en", "/usr/share/klettres/en_GB")

SYNTHETIC_TEXT = (
    "She sells sea shells by the sea shore, and the shells she sells are surely seashells. "
    "Sixty six sick chicks sat still on six thick sticks. Silly Sally swiftly shooed seven silly sheep. "
    "The sun was shining on the sea, shining with all his might. Please pass the salt and the scissors. "
    "A big black bear sat on a big black rug. Over the hills and far away, a lonely voice was calling."
)


def human_speech_files():
    """The recorded words and letters Debian's klettres-data ships (English, two speakers)."""
    files = []
    for folder in HUMAN_FOLDERS:
        files += sorted(glob.glob(os.path.join(folder, "*", "*.ogg")))
    return files


def trimmed(x, rate, margin=0.1):
    """The part of a recording between its first and last frame within 40 dB of its loudest."""
    power = np.convolve(x * x, np.ones(256) / 256, mode="same")
    loud = np.nonzero(power > power.max() * 1e-4)[0]
    if loud.size == 0:
        return x[:0]
    m = int(margin * rate)
    return x[max(0, loud[0] - m) : loud[-1] + m]


def active_level(x):
    """Mean square over the frames within 40 dB of the loudest (the active speech level)."""
    p = (_frames(x) ** 2).mean(axis=1)
    return p[p > p.max() * 1e-4].mean()


def human_corpus():
    """The recordings one after another, 0.25 s apart, mono at their common rate (44.1 kHz), each
    brought to the same active level, as one speaker's session at one level would be."""
    return _joined(human_speech_files())


def _joined(paths):
    parts, rate = [], None
    for path in paths:
        x, r = soundfile.read(path, dtype="float64", always_2d=True)
        if rate is None:
            rate = r
        if r != rate:
            continue
        y = trimmed(x.mean(axis=1), r)
        parts += [y / np.sqrt(active_level(y)), np.zeros(int(0.25 * r))]
    if not parts:
        return None, None
    x = np.concatenate(parts)
    return x / np.abs(x).max() * 10 ** (-3 / 20), rate


def synthetic_corpus(workdir):
    """espeak-ng reading a text full of sibilants (22.05 kHz)."""
    return voice_corpus(workdir, "en-us")


def _frames(x):
    n = 1 + max(0, (len(x) - FRAME) // HOP)
    index = np.arange(FRAME)[None, :] + HOP * np.arange(n)[:, None]
    return x[index] * np.hanning(FRAME)[None, :]


def _spectra(x):
    return np.abs(np.fft.rfft(_frames(x), axis=1)) ** 2


def _band(spectra, rate, low, high):
    f = np.fft.rfftfreq(FRAME, 1.0 / rate)
    sel = (f >= low) & (f < high)
    return spectra[:, sel].sum(axis=1)


def classify(dry, rate):
    """Masks of sibilant and vowel frames of the dry signal."""
    s = _spectra(dry)
    total = s.sum(axis=1) + 1e-30
    loudest = total.max()
    high = _band(s, rate, 4000, 10000) / total
    low = _band(s, rate, 100, 1000) / total
    sounding = total > loudest * 10 ** (SILENCE_DB / 10)
    sibilant = sounding & (high > SIBILANT_SHARE)
    vowel = (total > loudest * 10 ** (VOWEL_DB / 10)) & (high < VOWEL_HIGH_SHARE) & (low > VOWEL_LOW_SHARE)
    return sibilant, vowel, sounding


def _third_octaves(low, high):
    edges = [low]
    while edges[-1] < high:
        edges.append(edges[-1] * 2 ** (1 / 3))
    edges[-1] = high
    return list(zip(edges[:-1], edges[1:]))


def figures(dry, wet, rate):
    """Reductions in dB (positive: the processed signal has less) on the dry signal's frames:
    sibilance (4-10 kHz of sibilant frames), vowels (4-10 kHz of vowel frames), the low band (below
    3.5 kHz) during sibilants, and the largest move of the long-term spectrum in third octaves from
    100 Hz to 3.5 kHz."""
    n = min(len(dry), len(wet))
    dry, wet = dry[:n], wet[:n]
    sibilant, vowel, sounding = classify(dry, rate)
    sd, sw = _spectra(dry), _spectra(wet)

    def loss(mask, low, high):
        a, b = _band(sd, rate, low, high)[mask].sum(), _band(sw, rate, low, high)[mask].sum()
        return 10 * np.log10(a / b) if a > 0 and b > 0 else 0.0

    long_term = 0.0
    for low, high in _third_octaves(100.0, LOW_BAND_HZ):
        long_term = max(long_term, abs(loss(sounding, low, high)))
    return {
        "sibilance": loss(sibilant, 4000, 10000),
        "vowels": loss(vowel, 4000, 10000),
        "lowDuringSibilants": loss(sibilant, 0, LOW_BAND_HZ),
        "longTerm": long_term,
        "sibilantFrames": int(sibilant.sum()),
        "vowelFrames": int(vowel.sum()),
    }


def vowel_frames_cut(dry, wet, rate, db=1.0):
    """How many vowel frames of the dry signal lose more than db in 4-10 kHz."""
    n = min(len(dry), len(wet))
    _, vowel, _ = classify(dry[:n], rate)
    a = _band(_spectra(dry[:n]), rate, 4000, 10000)[vowel]
    b = _band(_spectra(wet[:n]), rate, 4000, 10000)[vowel]
    return int((a > b * 10 ** (db / 10)).sum())


def speaker_corpus(folder):
    """One speaker's recordings (a klettres-data language folder) as human_corpus() joins them."""
    return _joined(sorted(glob.glob(os.path.join("/usr/share/klettres", folder, "*", "*.ogg"))))


def voice_corpus(workdir, voice):
    """espeak-ng reading the sibilant text with one voice (a language and variant, "en-us+f2")."""
    path = os.path.join(workdir, "espeak-%s.wav" % voice.replace("+", "-"))
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, SYNTHETIC_TEXT], check=True)
    x, rate = soundfile.read(path, dtype="float64", always_2d=True)
    x = x.mean(axis=1)
    return x / np.abs(x).max() * 10 ** (-3 / 20), rate


def write(path, x, rate):
    soundfile.write(path, x.astype(np.float32), rate, subtype="FLOAT")


def read(path):
    x, _ = soundfile.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1)


def run_deess(deess, source, target, options, report=None):
    command = [deess, source, "-o", target, "--force"] + list(options)
    if report:
        command += ["--report", report]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    if report:
        with open(report) as f:
            return json.load(f)["files"][0]
    return None


def calibrate(process, dry, rate, target=6.0, low=-80.0, high=0.0, steps=14):
    """Bisection on one setting (the processed signal's sibilance reduction falls as it rises) until
    the reduction is about target dB. process(value) returns the processed signal."""
    best = None
    for _ in range(steps):
        mid = (low + high) / 2
        wet = process(mid)
        f = figures(dry, wet, rate)
        if best is None or abs(f["sibilance"] - target) < abs(best[1]["sibilance"] - target):
            best = (mid, f)
        if f["sibilance"] > target:
            low = mid
        else:
            high = mid
        if abs(f["sibilance"] - target) < 0.05:
            break
    return best
