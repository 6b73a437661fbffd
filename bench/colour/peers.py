#!/usr/bin/python3
"""The colour table of the README: deess and the de-essers Debian packages, each tuned (by its threshold,
or ffmpeg's intensity) to about 6 dB of sibilance reduction on the same speech, measured the same way
as tests/speech (support/speech_figures.py). Not a test: it needs the peers (calf-plugins, lsp-plugins-lv2, tap-plugins, mda-lv2,
ffmpeg) and prints markdown.

    /usr/bin/python3 bench/colour/peers.py [dist/bin/deess]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import speech_figures as sf  # noqa: E402


def lv2(uri, symbol, to_control, fixed, stereo):
    """A plugin through lv2apply: the threshold-like control from the calibrated value, the rest fixed."""

    def run(source, target, value, rate, work):
        src = source
        if stereo:
            src = os.path.join(work, "stereo.wav")
            x = sf.read(source)
            sf.soundfile.write(src, np.stack([x, x], axis=1).astype(np.float32), rate, subtype="FLOAT")
        command = ["lv2apply", "-i", src, "-o", target, "-c", symbol, "%.6g" % to_control(value)]
        for k, v in fixed.items():
            command += ["-c", k, str(v)]
        subprocess.run(command + [uri], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    return run


def ffmpeg(filter_for):
    def run(source, target, value, rate, work):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-af", filter_for(value), "-c:a", "pcm_f32le",
                        target], check=True)

    return run


def deess(binary, options=()):
    def run(source, target, value, rate, work):
        sf.run_deess(binary, source, target, ["--threshold", "%.3f" % value] + list(options))

    return run


def relative(binary):
    def run(source, target, value, rate, work):
        sf.run_deess(binary, source, target, ["--relative", "%.3f" % value])

    return run


def peers(binary):
    db = lambda v: 10 ** (v / 20)  # noqa: E731
    return [
        ("`deess` (defaults)", deess(binary), (-80.0, 0.0)),
        ("`deess --relative` (defaults)", relative(binary), (-40.0, 20.0)),
        ("`deess`, the previous defaults (6 kHz band-pass, 4:1, 6 dB knee, 60 ms)",
         deess(binary, ["--detection", "bandpass", "--frequency", "6000", "--ratio", "4", "--knee", "6",
                        "--release", "60"]), (-80.0, 0.0)),
        ("Calf Deesser, wide", lv2("http://calf.sourceforge.net/plugins/Deesser", "threshold", db,
                                   {"mode": 0, "ratio": 4}, True), (-60.0, 0.0)),
        # Its default split (6 kHz) and ratio reach under 2 dB in 4-10 kHz; split at 4 kHz and 20:1 reach 6.
        ("Calf Deesser, split at 4 kHz, 20:1", lv2("http://calf.sourceforge.net/plugins/Deesser", "threshold", db,
                                                   {"mode": 1, "ratio": 20, "f1_freq": 4000}, True), (-60.0, 0.0)),
        ("LSP Compressor Mono, side chain high-passed at 6 kHz",
         lv2("http://lsp-plug.in/plugins/lv2/compressor_mono", "al", db,
             {"shpm": 3, "shpf": 6000, "scm": 0, "at": 1, "rt": 50, "cr": 4}, False), (-60.0, 0.0)),
        ("TAP DeEsser", ffmpeg(lambda v: "ladspa=file=tap_deesser:plugin=tap_deesser:controls=c0=%.3f|c1=6000" % v),
         (-50.0, 10.0)),
        ("MDA De-ess", lv2("http://drobilla.net/plugins/mda/DeEss", "thresh", lambda v: (v + 60.0) / 60.0, {},
                           True), (-60.0, 0.0)),
        # More intensity, more reduction: the calibrated value is its negative.
        ("ffmpeg `deesser`", ffmpeg(lambda v: "deesser=i=%.4f" % -v), (-1.0, 0.0)),
    ]


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "dist/bin/deess"
    with tempfile.TemporaryDirectory(prefix="deess-peers-") as work:
        corpora = [("recorded", sf.human_corpus()), ("synthetic", sf.synthetic_corpus(work))]
        print("| de-esser | speech | setting | sibilance | vowels 4-10 kHz | below 3.5 kHz, long-term | "
              "low band during sibilants |")
        print("|---|---|---|---|---|---|---|")
        for name, run, (low, high) in peers(binary):
            for corpus, (x, rate) in corpora:
                source = os.path.join(work, corpus + ".wav")
                sf.write(source, x, rate)
                dry = sf.read(source)
                target = os.path.join(work, "out.wav")

                def process(value):
                    run(source, target, value, rate, work)
                    return sf.read(target)

                try:
                    value, f = sf.calibrate(process, dry, rate, low=low, high=high)
                except (subprocess.CalledProcessError, FileNotFoundError) as e:
                    print("| %s | %s | not run: %s | | | | |" % (name, corpus, e))
                    continue
                print("| %s | %s | %.2f | %.1f dB | %.1f dB | %.1f dB | %.1f dB |" % (
                    name, corpus, value, f["sibilance"], f["vowels"], f["longTerm"], f["lowDuringSibilants"]),
                    flush=True)


if __name__ == "__main__":
    main()
