"""--frequency auto: the sibilant band found from each voice. Across speakers it de-esses every voice and
evens out how much somewhat; a pipe and a file find the same; a run with the value found is the same run.
Recorded voices from Debian's klettres-data (one speaker per language), synthetic ones from espeak-ng
voices and variants; deess given by DEESS_EXE."""

import json
import os
import subprocess
import tempfile

import numpy as np
import pytest

import speech_figures as sf

DEESS = os.environ.get("DEESS_EXE", "dist/bin/deess")
SPEAKERS = ["en", "en_GB", "fr", "de", "es", "it", "nl", "ru", "pt_BR", "hu", "cs", "da"]
VOICES = ["en-us", "en-us+f2", "en+m3", "en-gb+f4", "en-gb-scotland", "en-us+klatt2", "en+f5", "en-gb-x-rp+m7"]


@pytest.fixture(scope="module")
def workdir():
    with tempfile.TemporaryDirectory(prefix="deess-frequency-") as d:
        yield d


@pytest.fixture(scope="module")
def voices(workdir):
    """Each voice written to a file: (name, path, dry signal, rate)."""
    out = []
    for name, (x, rate) in [(f, sf.speaker_corpus(f)) for f in SPEAKERS] + [
        (v, sf.voice_corpus(workdir, v)) for v in VOICES
    ]:
        assert x is not None, "klettres-data is not installed (scripts/install-deps.sh --test installs it)"
        path = os.path.join(workdir, "voice-%s.wav" % name.replace("+", "-"))
        sf.write(path, x, rate)
        out.append((name, path, sf.read(path), rate))
    return out


def piped(path, arguments):
    """deess reading path through a pipe (which it cannot rewind); its completed process."""
    cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
    done = subprocess.run([DEESS, "-"] + arguments, stdin=cat.stdout, capture_output=True, check=True)
    cat.stdout.close()
    assert cat.wait() == 0
    return done


def reduction(workdir, path, dry, rate, options):
    target = os.path.join(workdir, "out.wav")
    r = sf.run_deess(DEESS, path, target, options, os.path.join(workdir, "report.json"))
    return sf.figures(dry, sf.read(target), rate)["sibilance"], r


def spread(values):
    q1, q3 = np.percentile(values, [25, 75])
    return q3 - q1


def test_every_voice_is_de_essed_and_alike(voices, workdir):
    rows = []
    for name, path, dry, rate in voices:
        fixed, r = reduction(workdir, path, dry, rate, [])
        found, r = reduction(workdir, path, dry, rate, ["--frequency", "auto"])
        assert r["frequencyFoundHz"] == r["frequencyHz"], r
        assert 1000 <= r["frequencyFoundHz"] <= 0.3 * rate, r
        rows.append((name, r["frequencyFoundHz"], fixed, found))
    fixed = [row[2] for row in rows]
    found = [row[3] for row in rows]
    # No voice left under 3 dB (nor under the least the fixed frequency gives), and the reduction from
    # voice to voice more alike.
    assert min(found) >= max(3.0, min(fixed)), rows
    assert spread(found) < spread(fixed) * 0.9, (spread(fixed), spread(found), rows)


def test_a_pipe_finds_what_the_file_finds_and_the_value_found_replays_the_run(voices, workdir):
    name, whole, dry, rate = voices[0]
    path = os.path.join(workdir, "excerpt.wav")
    sf.write(path, dry[: int(15 * rate)], rate)
    by_file = os.path.join(workdir, "file.wav")
    report = os.path.join(workdir, "file.json")
    found = sf.run_deess(DEESS, path, by_file, ["--frequency", "auto"], report)["frequencyFoundHz"]
    # From a pipe the first 20 s are held, all of this take: the same frequency and the same output.
    by_pipe = os.path.join(workdir, "pipe.wav")
    out = piped(path, ["-o", "-", "--frequency", "auto"])
    with open(by_pipe, "wb") as f:
        f.write(out.stdout)
    assert np.array_equal(sf.read(by_pipe), sf.read(by_file))
    summary = subprocess.run([DEESS, path, "-n", "--frequency", "auto"], capture_output=True, text=True,
                             check=True).stdout
    assert "frequency %.0f Hz (found)" % found in summary, summary
    # The value found, given as the frequency, is the same run.
    replay = os.path.join(workdir, "replay.wav")
    r = sf.run_deess(DEESS, path, replay, ["--frequency", "%g" % found], report)
    assert r["frequencyFoundHz"] is None and r["frequencyHz"] == found
    assert np.array_equal(sf.read(replay), sf.read(by_file))
    # So is a run from the settings the auto run recorded.
    again = os.path.join(workdir, "again.wav")
    sf.run_deess(DEESS, path, os.path.join(workdir, "file-again.wav"), ["--frequency", "auto"], report)
    subprocess.run([DEESS, path, "-o", again, "--force", "--settings-from", report], check=True,
                   capture_output=True)
    assert np.array_equal(sf.read(again), sf.read(by_file))


def test_a_pipe_longer_than_the_held_part_is_processed_whole(voices, workdir):
    # 30 s of a voice through a pipe: the frequency comes from the first 20 s, every frame comes out.
    name, path, dry, rate = voices[1]
    x = np.tile(dry, int(np.ceil(30 * rate / len(dry))))[: int(30 * rate)]
    source = os.path.join(workdir, "long.wav")
    sf.write(source, x, rate)
    first = os.path.join(workdir, "first.wav")
    sf.write(first, x[: int(20 * rate)], rate)
    report = os.path.join(workdir, "first.json")
    expected = sf.run_deess(DEESS, first, os.path.join(workdir, "first-out.wav"), ["--frequency", "auto"],
                            report)["frequencyFoundHz"]
    target = os.path.join(workdir, "long-out.wav")
    piped(source, ["-o", target, "--force", "--frequency", "auto", "--report", report])
    with open(report) as f:
        r = json.load(f)["files"][0]
    assert r["frequencyFoundHz"] == expected and r["frames"] == len(x), r
    assert len(sf.read(target)) == len(x)
