"""De-esses every audio file of a folder on a Dask cluster: one task per file, each through
zd_deess.process_file, so that every output is byte for byte what deess writes for it.

    /usr/bin/python3 python/examples/deess_folder.py takes clean --workers 4 --threshold -36

Without --scheduler it starts a LocalCluster on 127.0.0.1; with --scheduler tcp://HOST:PORT it uses a
running cluster whose workers have zd_deess installed. The settings options are deess's, from
zd_deess.SETTINGS.
"""
import argparse
import sys
from pathlib import Path

from dask.distributed import Client, LocalCluster

import zd_deess

# Every container deess reads (through libsndfile), Ogg Opus and the less common ones included, so that no
# file of the folder is passed over without a word.
AUDIO_SUFFIXES = {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga", ".opus", ".au", ".snd",
                  ".caf", ".w64", ".rf64"}


def deess_folder(client, source, target, force=False, errors=None, **settings):
    """Submits one process_file task per audio file of source, writing target/<name>; returns the
    reports of the files that succeeded, in the files' order. Every file is tried whatever the others do:
    with a list as errors, each failure is appended to it as "FILE: reason"; without, the first failure
    is raised once all the files have run."""
    source, target = Path(source), Path(target)
    target.mkdir(parents=True, exist_ok=True)
    files = sorted(p for p in source.iterdir() if p.is_file() and p.suffix.lower() in AUDIO_SUFFIXES)
    futures = client.map(zd_deess.process_file, [str(p) for p in files], [str(target / p.name) for p in files],
                         force=force, pure=False, **settings)
    reports, failures = [], []
    for path, future in zip(files, futures):
        try:
            reports.append(future.result())
        except Exception as error:  # the file's own failure, raised on the worker
            failures.append((path, error))
    if errors is None and failures:
        raise failures[0][1]
    if errors is not None:
        errors.extend(f"{path}: {error}" for path, error in failures)
    return reports


def settings_options(parser):
    """deess's setting options, from the settings table, each stored under its Python keyword."""
    parser.add_argument("--preset", choices=zd_deess.PRESETS, help="start from a preset")
    for s in zd_deess.SETTINGS:
        text = f"{s['help']} ({s['unit']})" if s["unit"] else s["help"]
        if s["kind"] == "switch":
            parser.add_argument(s["option"], dest=s["keyword"], action="store_true", default=None, help=text)
        elif s["kind"] == "choice":
            parser.add_argument(s["option"], dest=s["keyword"], choices=s["choices"], help=text)
        else:
            parser.add_argument(s["option"], dest=s["keyword"], type=float, help=text)


def main(argv=None):
    parser = argparse.ArgumentParser(description="De-ess a folder of audio files on a Dask cluster.")
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler instead of a local cluster")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    settings_options(parser)
    args = vars(parser.parse_args(argv))
    source, target, workers, scheduler, force = (args.pop(k) for k in
                                                 ("source", "target", "workers", "scheduler", "force"))
    settings = {k: v for k, v in args.items() if v is not None}
    errors = []
    if scheduler:
        with Client(scheduler) as client:
            reports = deess_folder(client, source, target, force, errors, **settings)
    else:
        with LocalCluster(host="127.0.0.1", n_workers=workers, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            reports = deess_folder(client, source, target, force, errors, **settings)
    for r in reports:
        reduction = r["largestReductionDb"]
        print(f"{r['input']} -> {r['output']}: largest reduction "
              f"{'-' if reduction is None else f'{reduction:.1f}'} dB, "
              f"reducing {100 * (r['reducingShare'] or 0):.1f} % of the time")
    for line in errors:
        print(f"deess_folder: {line}", file=sys.stderr)
    if errors:
        print(f"deess_folder: {len(errors)} of {len(errors) + len(reports)} files failed", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
