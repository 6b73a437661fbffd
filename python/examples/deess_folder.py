"""De-esses every audio file of a folder on a Dask cluster: one task per file, each through
zd_deess.process_file, so that every output is byte for byte what deess writes for it.

    /usr/bin/python3 python/examples/deess_folder.py takes clean --workers 4 --threshold -36

Without --scheduler it starts a LocalCluster on 127.0.0.1; with --scheduler tcp://HOST:PORT it uses a
running cluster whose workers have zd_deess installed. The settings options are deess's, from
zd_deess.SETTINGS.
"""
import argparse
from pathlib import Path

from dask.distributed import Client, LocalCluster

import zd_deess

AUDIO_SUFFIXES = {".wav", ".flac", ".aif", ".aiff", ".ogg"}


def deess_folder(client, source, target, force=False, **settings):
    """Submits one process_file task per audio file of source, writing target/<name>; returns the
    reports in the files' order (a failed file raises its error here)."""
    source, target = Path(source), Path(target)
    target.mkdir(parents=True, exist_ok=True)
    files = sorted(p for p in source.iterdir() if p.suffix.lower() in AUDIO_SUFFIXES)
    futures = client.map(zd_deess.process_file, [str(p) for p in files], [str(target / p.name) for p in files],
                         force=force, **settings)
    return client.gather(futures)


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
    if scheduler:
        with Client(scheduler) as client:
            reports = deess_folder(client, source, target, force, **settings)
    else:
        with LocalCluster(host="127.0.0.1", n_workers=workers, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            reports = deess_folder(client, source, target, force, **settings)
    for r in reports:
        print(f"{r['input']} -> {r['output']}: largest reduction {r['largestReductionDb']:.1f} dB, "
              f"reducing {100 * r['reducingShare']:.1f} % of the time")


if __name__ == "__main__":
    main()
