#!/usr/bin/python3
"""The tuning tables of the defaults and presets on many voices (support/voice_set.py), for the tuning set
and the voices kept aside: sibilance reduction and vowel frames cut at each preset, the low band during
sibilants at 6 dB, and the relative threshold's spread across recording levels for a floor. Not a test:
it prints markdown, the figures the presets were tuned by.

    /usr/bin/python3 bench/colour/voices.py [dist/bin/deess] [--floor DB ...]
"""

import os
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import speech_figures as sf  # noqa: E402
import voice_set as vs  # noqa: E402

CONFIGS = [("defaults", [])] + [(p, ["--preset", p]) for p in ("speech", "vocals", "gentle", "low-sibilants")]


def _run(args):
    deess, path, options, tag = args
    dry = sf.read(path)
    target = "%s-%s.wav" % (path[:-4], tag)
    sf.run_deess(deess, path, target, options)
    wet = sf.read(target)
    os.remove(target)
    f = sf.figures(dry, wet, vs.RATE)
    f["vowelCut"] = vs.vowel_frames_cut(dry, wet, vs.RATE)
    return f


def _calibrated(args):
    deess, path = args
    dry = sf.read(path)
    target = path[:-4] + "-cal.wav"

    def process(t):
        sf.run_deess(deess, path, target, ["--threshold", "%.3f" % t])
        return sf.read(target)

    return sf.calibrate(process, dry, vs.RATE)[1]["lowDuringSibilants"]


def _levels(args):
    deess, path, floor = args
    x = sf.read(path)
    out = []
    for peak in (-30, -20, -10, 0):
        source = "%s-%d.wav" % (path[:-4], -peak)
        sf.write(source, x / np.abs(x).max() * 10 ** (peak / 20), vs.RATE)
        r = sf.run_deess(deess, source, source[:-4] + "-out.wav", ["--relative", "-20", "--threshold", str(floor)],
                         source[:-4] + ".json")
        out.append(r["averageReductionDb"])
    return max(out) - min(out)


def main():
    args = sys.argv[1:]
    floors = [float(args[i + 1]) for i, a in enumerate(args) if a == "--floor"]
    rest = [a for i, a in enumerate(args) if a != "--floor" and (i == 0 or args[i - 1] != "--floor")]
    deess = rest[0] if rest else "dist/bin/deess"
    floors = floors or [-72.0]
    with tempfile.TemporaryDirectory(prefix="deess-voices-") as work, Pool(min(8, os.cpu_count() or 1)) as pool:
        for which in ("tuning", "kept"):
            paths = []
            for name, x in vs.voices(which, work):
                paths.append(os.path.join(work, name.replace(" ", "_").replace("+", "_") + ".wav"))
                sf.write(paths[-1], x, vs.RATE)
            print("\n%s set, %d voices\n" % (which, len(paths)))
            print("| setting | sibilance min / median / max dB | voices with >10 % vowel frames cut | vowel frames cut, "
                  "pooled |\n|---|---|---|---|")
            for label, options in CONFIGS:
                res = pool.map(_run, [(deess, p, options, label) for p in paths])
                s = np.array([f["sibilance"] for f in res])
                c = np.array([f["vowelCut"] for f in res])
                w = np.array([f["vowelFrames"] for f in res])
                print("| %s | %.1f / %.1f / %.1f | %d of %d | %.1f %% |" % (
                    label, s.min(), np.median(s), s.max(), (c > 0.1).sum(), len(c), 100 * (c * w).sum() / w.sum()))
            low = np.array(pool.map(_calibrated, [(deess, p) for p in paths]))
            print("\nDefaults at 6 dB of sibilance reduction: low band during sibilants median %.2f dB, over 1.5 dB "
                  "on %d of %d" % (np.median(low), (low > 1.5).sum(), len(low)))
            for floor in floors:
                spread = np.array(pool.map(_levels, [(deess, p, floor) for p in paths]))
                print("Relative -20 dB, floor %g dBFS, peaks -30 to 0 dBFS: largest spread %.2f dB, over 1 dB on %d" % (
                    floor, spread.max(), (spread > 1.0).sum()))


if __name__ == "__main__":
    main()
