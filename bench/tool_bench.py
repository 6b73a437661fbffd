#!/usr/bin/python3
"""The whole deess tool against its limits, from one run: per format, deess's time beside sox copying the
same file, the engine alone on the same samples and ffmpeg's deesser filter writing the same format; peak
memory; the --jobs speed-up curve. A benchmark, not a test: it judges nothing, it prints markdown.

Usage: bench/tool_bench.py [--minutes M] [--work DIR] [--runs R]   (after scripts/build.sh)
Needs ffmpeg, sox and GNU time (scripts/install-deps.sh installs them)."""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEESS = os.path.join(ROOT, 'dist', 'bin', 'deess')
ENGINE = os.path.join(ROOT, 'build', 'linux', 'bench', 'deess_engine_alone')
MEMBER = os.path.join(ROOT, 'dist', 'linux', '_ZD_LINUX_A.so')

# name, extension, ffmpeg encoder options for the source and for ffmpeg's own output, sox output options
FORMATS = [
    ('WAV 16-bit', 'wav', ['-c:a', 'pcm_s16le'], []),
    ('WAV 24-bit', 'wav', ['-c:a', 'pcm_s24le'], []),
    ('WAV float', 'wav', ['-c:a', 'pcm_f32le'], []),
    ('FLAC 16-bit', 'flac', ['-c:a', 'flac', '-sample_fmt', 's16'], []),
    ('FLAC 24-bit', 'flac', ['-c:a', 'flac', '-sample_fmt', 's32', '-bits_per_raw_sample', '24'], []),
]


def run(cmd):
    """Seconds and peak resident memory (MB) of one run of cmd. The peak comes from GNU time, which forks
    from a small process: a child forked from Python would count Python's own pages."""
    start = time.perf_counter()
    p = subprocess.run(['/usr/bin/time', '-f', '%M'] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    err = p.stderr.decode(errors='replace')
    if p.returncode != 0:
        sys.exit('failed (%d): %s\n%s' % (p.returncode, ' '.join(cmd), err))
    return elapsed, int(err.strip().split('\n')[-1]) / 1024.0


def timed(cmd, runs, before=None):
    """Median seconds, spread (max - min) and the largest peak memory over runs."""
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        t, m = run(cmd)
        times.append(t)
        peaks.append(m)
    return statistics.median(times), max(times) - min(times), max(peaks)


def engine_alone(path, runs):
    out = subprocess.run([ENGINE, path, MEMBER, str(runs)], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[0])


def make_source(path, seconds, options, seed=1):
    # Pink noise for the body and a louder hiss for the sibilants, stereo at 48 kHz.
    graph = ('anoisesrc=d=%g:c=pink:a=0.25:seed=%d[a];anoisesrc=d=%g:c=white:a=0.5:seed=%d,'
             'highpass=f=5000,volume=\'0.5+0.5*sin(2*PI*t)\':eval=frame[b];[a][b]amix=inputs=2:normalize=0,'
             'aformat=channel_layouts=stereo' % (seconds, seed, seconds, seed + 1))
    subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-filter_complex', graph, '-ar', '48000'] +
                   options + [path], check=True)


def load():
    return '%.1f / %.1f / %.1f' % os.getloadavg()


def remove(path):
    return lambda: os.path.exists(path) and os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--minutes', type=float, default=10.0, help='length of each format\'s file')
    parser.add_argument('--work', default=os.path.join(ROOT, 'build', 'linux', 'bench', 'tool'))
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--jobs-files', type=int, default=28, help='files in the --jobs curve')
    parser.add_argument('--jobs-minutes', type=float, default=1.0, help='length of each of those files')
    args = parser.parse_args()
    for tool in (DEESS, ENGINE, MEMBER):
        if not os.path.exists(tool):
            sys.exit('%s is missing: run scripts/build.sh first' % tool)
    for tool in ('ffmpeg', 'sox', '/usr/bin/time'):
        if not shutil.which(tool):
            sys.exit('%s is missing: run scripts/install-deps.sh' % tool)
    os.makedirs(args.work, exist_ok=True)
    seconds = args.minutes * 60
    cores = os.cpu_count()
    model = next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo') if l.startswith('model name')), '?')

    print('# deess against its limits\n')
    print('Machine: %s, %d cores, %s. Load average (1/5/15 min) at the start: %s.' %
          (model, cores, platform.platform(terse=True), load()))
    print('Files: %g minutes of stereo at 48 kHz each, made by ffmpeg (pink noise and a swelling hiss), '
          'in the page cache. Times are medians of %d runs (spread: slowest - fastest); the engine alone is '
          'the best of %d passes over the samples in memory.\n' % (args.minutes, args.runs, args.runs))

    print('| format | size MB | deess s | sox copy s | engine alone s | ffmpeg deesser s | deess / slower of '
          'sox and engine | deess / ffmpeg | deess peak MB |')
    print('|---|---|---|---|---|---|---|---|---|')
    notes = []
    for name, ext, options, _ in FORMATS:
        src = os.path.join(args.work, '%s.%s' % (name.replace(' ', '_'), ext))
        if not os.path.exists(src):
            make_source(src, seconds, options)
        out = os.path.join(args.work, 'out.' + ext)
        size = os.path.getsize(src) / 1e6
        d, ds, dm = timed([DEESS, src, '-o', out, '--force'], args.runs)
        s, ss, _ = timed(['sox', src, out], args.runs, before=remove(out))
        e = engine_alone(src, args.runs)
        f, fs, _ = timed(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', src, '-af', 'deesser'] + options +
                         [out], args.runs)
        print('| %s | %.0f | %.2f (%.2f) | %.2f (%.2f) | %.2f | %.2f (%.2f) | %.2f | %.2f | %.1f |' %
              (name, size, d, ds, s, ss, e, f, fs, d / max(s, e), d / f, dm))
        if ext == 'flac':
            # What the FLAC encoder costs: libFLAC through sox at its fastest level, ffmpeg's encoder alone.
            s0, _, _ = timed(['sox', src, '-C', '0', out], args.runs, before=remove(out))
            fe, _, _ = timed(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', src] + options + [out], args.runs)
            d0, _, _ = timed([DEESS, src, '-o', out, '--force', '--compression', '0'], args.runs)
            notes.append('%s: deess --compression 0 %.2f s (default level %.2f s); sox copy at level 0 %.2f s '
                         '(default %.2f s); ffmpeg\'s FLAC encoder copying %.2f s.' % (name, d0, d, s0, s, fe))
        os.remove(out)
    print()
    for n in notes:
        print('- ' + n)

    # Memory against length: the same format at a tenth and at the full length.
    short = os.path.join(args.work, 'short.wav')
    make_source(short, seconds / 10, ['-c:a', 'pcm_s24le'])
    _, _, m_short = timed([DEESS, short, '-o', short + '.out.wav', '--force', '--plot', short + '.svg'], 1)
    long_src = os.path.join(args.work, 'WAV_24-bit.wav')
    _, _, m_long = timed([DEESS, long_src, '-o', short + '.out.wav', '--force', '--plot', short + '.svg'], 1)
    print('- Peak memory with --plot, 24-bit WAV: %.1f MB for %g minutes, %.1f MB for %g minutes.' %
          (m_short, args.minutes / 10, m_long, args.minutes))
    for p in (short, short + '.out.wav', short + '.svg'):
        os.remove(p)

    # The --jobs curve: one batch of files, one to all the cores at once.
    batch = os.path.join(args.work, 'batch')
    os.makedirs(batch, exist_ok=True)
    inputs = []
    for i in range(args.jobs_files):
        p = os.path.join(batch, 'take%02d.wav' % i)
        if not os.path.exists(p):
            make_source(p, args.jobs_minutes * 60, ['-c:a', 'pcm_s24le'], seed=10 + i)
        inputs.append(p)
    jobs = sorted(set([1, 2, 4, 8, 12, 16, cores // 2, cores]) & set(range(1, min(cores, 32) + 1)))
    # Outputs on the disk under the build folder, where each is synced before its rename, and in memory
    # (/dev/shm), where only the processors count.
    targets = [('on disk', os.path.join(args.work, 'batch-out'))]
    if os.path.isdir('/dev/shm'):
        targets.append(('in memory', os.path.join('/dev/shm', 'deess-bench-%d' % os.getpid())))
    print('\n--jobs over %d files of %g minute(s) of 24-bit stereo (load at the start: %s):\n' %
          (args.jobs_files, args.jobs_minutes, load()))
    print('| --jobs | ' + ' | '.join('outputs %s: s | speed-up | / jobs' % t for t, _ in targets) + ' |')
    print('|---|' + '---|---|---|' * len(targets))
    rows = {j: [] for j in jobs}
    for _, outdir in targets:
        base = None
        for j in jobs:
            t, spread, _ = timed([DEESS] + inputs + ['--output-dir', outdir, '--force', '--jobs', str(j)],
                                 args.runs)
            base = base or t
            rows[j].append('%.2f (%.2f) | %.2f | %.2f' % (t, spread, base / t, base / t / j))
        shutil.rmtree(outdir, ignore_errors=True)
    for j in jobs:
        print('| %d | %s |' % (j, ' | '.join(rows[j])))
    print('\nLoad average at the end: %s.' % load())


if __name__ == '__main__':
    main()
