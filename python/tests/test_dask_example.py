# The README's Dask example on a LocalCluster bound to 127.0.0.1, with worker processes: every output
# byte for byte deess's, every report deess's.
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf

from conftest import assert_report_matches, write_signal

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
deess_folder = pytest.importorskip("deess_folder")  # its own import of dask must work: a failure shows here
distributed = pytest.importorskip("dask.distributed")

FILES = [("a-mono16.wav", "PCM_16", 1), ("b-stereo-float.wav", "FLOAT", 2), ("c-stereo24.flac", "PCM_24", 2),
         ("d-mono-double.wav", "DOUBLE", 1), ("e-stereo16.aiff", "PCM_16", 2)]


def test_a_folder_on_a_local_cluster_equals_deess(tmp_path, deess_program):
    source = tmp_path / "takes"
    source.mkdir()
    for i, (name, subtype, channels) in enumerate(FILES):
        write_signal(source / name, subtype, 44100 if i % 2 else 48000, channels, seconds=0.5, seed=i)
    names = sorted(n for n, _, _ in FILES)
    subprocess.run([deess_program, *[str(source / n) for n in names], "--output-dir", str(tmp_path / "deess"),
                    "--report", str(tmp_path / "deess.json"), "--threshold", "-36", "--jobs", "2"],
                   check=True, capture_output=True)
    with open(tmp_path / "deess.json") as f:
        expected = json.load(f)["files"]

    with distributed.LocalCluster(host="127.0.0.1", n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        reports = deess_folder.deess_folder(client, source, tmp_path / "clean", threshold_db=-36)
        workers = client.scheduler_info()["workers"]
        assert len(workers) == 2 and all(w.startswith("tcp://127.0.0.1:") for w in workers)

    assert [Path(r["input"]).name for r in reports] == names
    for name, report, reference in zip(names, reports, expected):
        ours, theirs = tmp_path / "clean" / name, tmp_path / "deess" / name
        if name.endswith(".flac"):
            # libFLAC built for x86-64 encodes 24-bit frames differently from the i386 build deess uses:
            # the same samples, other bytes.
            assert np.array_equal(sf.read(ours, dtype="int32")[0], sf.read(theirs, dtype="int32")[0]), name
        else:
            assert ours.read_bytes() == theirs.read_bytes(), name
        assert_report_matches(report, reference)


def test_the_example_as_a_script_writes_every_good_file_and_reports_the_bad_ones(tmp_path):
    source = tmp_path / "takes"
    source.mkdir()
    write_signal(source / "a-good.wav", "PCM_16", 48000, 1, seconds=0.3, seed=1)
    write_signal(source / "b-good.flac", "PCM_16", 48000, 2, seconds=0.3, seed=2)
    sf.write(source / "c-voice.opus", np.zeros((4800, 1), dtype=np.float32), 48000, format="OGG", subtype="OPUS")
    (source / "d-broken.wav").write_bytes(b"RIFF not audio at all")
    (source / "notes.txt").write_text("not a take")
    script = Path(__file__).resolve().parents[1] / "examples" / "deess_folder.py"
    r = subprocess.run([sys.executable, str(script), str(source), str(tmp_path / "clean"), "--workers", "2",
                        "--threshold", "-36"], capture_output=True, text=True, timeout=240)
    assert r.returncode == 1, r.stderr
    assert "Traceback" not in r.stderr, r.stderr
    assert "d-broken.wav" in r.stderr and "1 of 4 files failed" in r.stderr, r.stderr
    written = sorted(p.name for p in (tmp_path / "clean").iterdir())
    assert written == ["a-good.wav", "b-good.flac", "c-voice.opus"], written
