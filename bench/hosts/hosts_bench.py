#!/usr/bin/python3
"""The engine in its hosts against the member alone, side by side in one run. The member alone is the same
member and path called out of place in 64-frame calls, the calls the settle rule makes (ds_member_alone);
beside it: the engine inside deess (the tool's stream over the samples in memory), Python's
zd_deess.process(), the LV2 plugin's run() in host blocks of 256 and 4096 frames, and deess on whole WAV
files against a sox copy, the member alone and ffmpeg's deesser. Every measurement runs once a round, round
after round, so that all of them share the machine's moments; the tables give medians over the rounds and
the ratios of those medians. With --baseline another tree (a build of main, say) is measured in the same
rounds, its own members and hosts beside this tree's. A benchmark, not a test: it judges nothing, it prints
markdown.

Usage: bench/hosts/hosts_bench.py [--minutes M] [--rounds R] [--baseline TREE] [--tree LABEL=TREE]...
       [--work DIR]
(after scripts/build.sh --test; needs ffmpeg, sox and Debian's python3-soundfile, which
scripts/install-deps.sh --test installs)."""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from tool_bench import make_source  # noqa: E402  (the same source files as the whole-tool benchmark)

BUILD = os.path.join(ROOT, 'build', 'linux')
MEMBER_ALONE = os.path.join(BUILD, 'bench', 'hosts', 'ds_member_alone')
MEMBER_ALONE_64 = os.path.join(BUILD, 'x86_64', 'bench', 'hosts', 'ds_member_alone')
PLUGIN_BLOCKS = os.path.join(BUILD, 'x86_64', 'bench', 'hosts', 'plugin_blocks')

FILES = [('WAV 16-bit', ['-c:a', 'pcm_s16le']), ('WAV 24-bit', ['-c:a', 'pcm_s24le']),
         ('WAV float', ['-c:a', 'pcm_f32le'])]

# Python's process() on the file's samples as soundfile reads them (16-bit as int16, else float32), timed
# in the interpreter around the call alone.
PYTHON_TIMING = '''
import sys, time, soundfile, zd_deess
info = soundfile.info(sys.argv[1])
audio, rate = soundfile.read(sys.argv[1], dtype="int16" if info.subtype == "PCM_16" else "float32")
start = time.perf_counter()
zd_deess.process(audio, rate)
print(time.perf_counter() - start)
'''


class Tree:
    """A tree's products and the programs that measure them. The member alone is measured by this tree's
    ds_member_alone whichever tree's member it loads; the tool's stream by the tree's own program."""

    def __init__(self, root, label):
        self.label = label
        self.dist = os.path.join(root, 'dist')
        self.member = os.path.join(self.dist, 'linux', '_ZD_LINUX_A.so')
        self.member64 = os.path.join(self.dist, 'linux64', '_ZD_LINUX_X64.so')
        self.deess = os.path.join(self.dist, 'bin', 'deess')
        self.stream = os.path.join(root, 'build', 'linux', 'bench', 'deess_engine_alone')
        for p in (self.member, self.member64, self.deess, self.stream):
            if not os.path.exists(p):
                sys.exit('%s is missing: build that tree with scripts/build.sh --test' % p)


def lines(cmd, env=None):
    """name -> seconds from a program printing 'name<TAB>seconds' lines."""
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return {k: float(v) for k, v in (l.rsplit('\t', 1) for l in out.strip().split('\n'))}


def seconds(cmd, before=None):
    if before:
        before()
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def load():
    return '%.1f / %.1f / %.1f' % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--minutes', type=float, default=10.0, help='length of each file')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--baseline', help='another tree, built, measured beside this one')
    parser.add_argument('--tree', action='append', default=[], metavar='LABEL=TREE',
                        help='more built trees to measure beside this one (repeatable)')
    parser.add_argument('--work', default=os.path.join(BUILD, 'bench', 'hosts-work'))
    args = parser.parse_args()
    for p in (MEMBER_ALONE, MEMBER_ALONE_64, PLUGIN_BLOCKS):
        if not os.path.exists(p):
            sys.exit('%s is missing: run scripts/build.sh --test first' % p)
    for tool in ('ffmpeg', 'sox'):
        if not shutil.which(tool):
            sys.exit('%s is missing: run scripts/install-deps.sh --test' % tool)
    trees = [Tree(ROOT, 'this tree')]
    if args.baseline:
        trees.append(Tree(os.path.abspath(args.baseline), 'baseline'))
    for t in args.tree:
        label, _, path = t.partition('=')
        trees.append(Tree(os.path.abspath(path), label))
    os.makedirs(args.work, exist_ok=True)
    files = []
    for name, options in FILES:
        path = os.path.join(args.work, '%s-%gmin.wav' % (name.replace(' ', '_'), args.minutes))
        if not os.path.exists(path):
            make_source(path, args.minutes * 60, options)
        files.append((name, path))
    # Outputs in memory where there is /dev/shm: deess syncs its output before the rename, sox and ffmpeg
    # do not, and only the processors are compared here.
    shm = '/dev/shm' if os.path.isdir('/dev/shm') else args.work
    out = os.path.join(shm, 'deess-hosts-bench-%d.wav' % os.getpid())
    remove = lambda: os.path.exists(out) and os.remove(out)  # noqa: E731

    # times[key] is a list with one figure a round.
    times = {}

    def add(key, value):
        times.setdefault(key, []).append(value)

    start_load = load()
    for _ in range(args.rounds):
        for t in trees:
            for name, path in files:
                for k, v in lines([MEMBER_ALONE, t.member, path, '1']).items():
                    add((t.label, 'member', name, k), v)
                for k, v in lines([MEMBER_ALONE_64, t.member64, path, '1']).items():
                    add((t.label, 'member64', name, k), v)
                stream = subprocess.run([t.stream, path, t.member, '1'], check=True, capture_output=True,
                                        text=True).stdout
                add((t.label, 'stream', name), float(stream.split()[0]))
                env = dict(os.environ, PYTHONPATH=os.path.join(t.dist, 'python'))
                py = subprocess.run(['/usr/bin/python3', '-c', PYTHON_TIMING, path], check=True,
                                    capture_output=True, text=True, env=env).stdout
                add((t.label, 'python', name), float(py.split()[0]))
                add((t.label, 'deess', name), seconds([t.deess, path, '-o', out, '--force']))
            env = dict(os.environ, LV2_PATH=os.path.join(t.dist, 'lv2'))
            for k, v in lines([PLUGIN_BLOCKS, t.member64, files[2][1], '1'], env).items():
                add((t.label, 'plugin', k), v)
        for name, path in files:
            add(('sox', name), seconds(['sox', path, out], before=remove))
            add(('ffmpeg', name), seconds(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-i', path, '-af',
                                           'deesser'] + FILES[[f[0] for f in FILES].index(name)][1] + [out]))
    if os.path.exists(out):
        os.remove(out)

    med = {k: statistics.median(v) for k, v in times.items()}
    best = {k: min(v) for k, v in times.items()}
    model = next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo') if l.startswith('model name')), '?')
    print('# The engine in its hosts against the member alone\n')
    print('Machine: %s, %d cores, %s. Load average (1/5/15 min) at the start: %s, at the end: %s.' %
          (model, os.cpu_count(), platform.platform(terse=True), start_load, load()))
    print('Files: %g minutes of stereo at 48 kHz each (pink noise and a swelling hiss, made by ffmpeg), in '
          'the page cache. Medians of %d rounds; ratios are of medians. "Member alone": the member\'s linked '
          'stereo path out of place in 64-frame calls on the same samples in memory.\n' %
          (args.minutes, args.rounds))
    for t in trees:
        L = t.label
        print('## %s\n' % L)
        print('The member alone and the same member in other calls (32-bit `_ZD_LINUX_A`; x86-64 '
              '`_ZD_LINUX_X64`), seconds and the ratio to the member alone:\n')
        keys = list(lines_order())
        print('| file | member | ' + ' | '.join(keys) + ' |')
        print('|---|---|' + '---|' * len(keys))
        for name, _ in files:
            for kind, label in (('member', '32-bit'), ('member64', 'x86-64')):
                base = med[(L, kind, name, keys[0])]
                cells = ['%.3f (%.2fx)' % (med[(L, kind, name, k)], med[(L, kind, name, k)] / base) for k in keys]
                print('| %s | %s | %s |' % (name, label, ' | '.join(cells)))
        print('\nHosts against the member alone (the 32-bit member for the tool, the x86-64 one for Python '
              'and the plugin):\n')
        print('| file | member alone 32-bit s | engine in deess s | ratio | member alone x86-64 s | '
              'Python process() s | ratio |')
        print('|---|---|---|---|---|---|---|')
        for name, _ in files:
            m = med[(L, 'member', name, keys[0])]
            m64 = med[(L, 'member64', name, keys[0])]
            s = med[(L, 'stream', name)]
            p = med[(L, 'python', name)]
            print('| %s | %.3f | %.3f | %.2fx | %.3f | %.3f | %.2fx |' % (name, m, s, s / m, m64, p, p / m64))
        pm = med[(L, 'plugin', 'member alone, out of place, 64-frame calls')]
        print('\nThe stereo LV2 plugin\'s run() on the float file (its samples, planar):\n')
        print('| case | s | ratio to the member alone |')
        print('|---|---|---|')
        for k in ('member alone, out of place, 64-frame calls', 'plugin run(), 256-frame blocks',
                  'plugin run(), 4096-frame blocks'):
            print('| %s | %.3f | %.2fx |' % (k, med[(L, 'plugin', k)], med[(L, 'plugin', k)] / pm))
        print('\n`deess` on whole files (outputs in %s):\n' % shm)
        print('| file | deess s | sox copy s | member alone s | ffmpeg deesser s | deess / slower of sox and '
              'member alone | ffmpeg / deess |')
        print('|---|---|---|---|---|---|---|')
        for name, _ in files:
            d = med[(L, 'deess', name)]
            s = med[('sox', name)]
            m = med[(L, 'member', name, keys[0])]
            f = med[('ffmpeg', name)]
            print('| %s | %.3f | %.3f | %.3f | %.3f | %.2fx | %.2fx |' % (name, d, s, m, f, d / max(s, m), f / d))
        print()
    # The targets in one table: ratios of medians, and in brackets of the fastest rounds (on a loaded
    # machine the fastest round is the one least disturbed).
    print('## The hosts against their yardsticks, every tree (ratio of medians; of the fastest rounds)\n')
    print('| measurement | ' + ' | '.join(t.label for t in trees) + ' |')
    print('|---|' + '---|' * len(trees))

    def row(label, ratio):
        cells = ['%.2fx (%.2fx)' % (ratio(med, t.label), ratio(best, t.label)) for t in trees]
        print('| %s | %s |' % (label, ' | '.join(cells)))

    first = lines_order()[0]
    for name, _ in files:
        row('engine in deess / member alone, %s' % name,
            lambda m, L, n=name: m[(L, 'stream', n)] / m[(L, 'member', n, first)])
    for name, _ in files:
        row('Python process() / member alone (x86-64), %s' % name,
            lambda m, L, n=name: m[(L, 'python', n)] / m[(L, 'member64', n, first)])
    for k in ('plugin run(), 256-frame blocks', 'plugin run(), 4096-frame blocks'):
        row('%s / member alone (x86-64), float file' % k,
            lambda m, L, k=k: m[(L, 'plugin', k)] / m[(L, 'plugin', 'member alone, out of place, 64-frame calls')])
    for name, _ in files:
        row('deess / slower of sox copy and member alone, %s' % name,
            lambda m, L, n=name: m[(L, 'deess', n)] / max(m[('sox', n)], m[(L, 'member', n, first)]))
    for name, _ in files:
        row('ffmpeg deesser / deess, %s' % name, lambda m, L, n=name: m[('ffmpeg', n)] / m[(L, 'deess', n)])
    for name, _ in files:
        row('in place / out of place, 64-frame calls (32-bit), %s' % name,
            lambda m, L, n=name: m[(L, 'member', n, 'in place, 64-frame calls')] / m[(L, 'member', n, first)])
    for kind, width in (('member', '32-bit'), ('member64', 'x86-64')):
        for name, _ in files:
            row('64- / 4096-frame calls, out of place (%s), %s' % (width, name),
                lambda m, L, n=name, k=kind: m[(L, k, n, first)] / m[(L, k, n, 'out of place, 4096-frame calls')])
    print()

    for other in trees[1:]:
        o = other.label
        print('## This tree against %s (%s\'s time / this tree\'s time)\n' % (o, o))
        print('| measurement | ' + ' | '.join(n for n, _ in files) + ' |')
        print('|---|' + '---|' * len(files))
        for kind, label in (('stream', 'engine in deess'), ('python', 'Python process()'), ('deess', 'deess')):
            print('| %s | %s |' % (label, ' | '.join('%.2fx' % (med[(o, kind, n)] /
                                                              med[('this tree', kind, n)]) for n, _ in files)))
        for k in ('plugin run(), 256-frame blocks', 'plugin run(), 4096-frame blocks'):
            print('| %s (float file) | %.2fx | | |' % (k, med[(o, 'plugin', k)] / med[('this tree', 'plugin', k)]))
        print()


def lines_order():
    return ('out of place, 64-frame calls', 'in place, 64-frame calls', 'out of place, 256-frame calls',
            'out of place, 4096-frame calls', 'in place, 4096-frame calls')


if __name__ == '__main__':
    main()
