#!/usr/bin/env bash
# Batches at corpus scale: planning and resuming a long list, peak memory against the list's length, and
# how evenly shards by size share a list with a few long files. Figures go to stdout (bench/README.md
# keeps the last ones). Usage: bench/corpus.sh DEESS WORKDIR [INPUTS]   (INPUTS: the long list, 100000)
set -euo pipefail
deess=$(realpath "$1") work=$2 count=${3:-100000}
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# One short take, linked under many names in 100 folders (each name is its own input; links keep the
# disk small).
tone() { sox -n -r 48000 -c 1 -b 16 "$1" synth "$2" whitenoise vol 0.3 highpass 3000; }
inputs() { # $1 folder, $2 count, $3 seconds
  mkdir -p "$1"
  tone "$1/take.wav" "$3"
  python3 - "$1" "$2" <<'PY'
import os, shutil, sys
root, n = sys.argv[1], int(sys.argv[2])
with open(root + '.txt', 'w') as out:
    for i in range(n):
        d = '%s/%02d' % (root, i % 100)
        if not os.path.exists(d):
            os.makedirs(d)
            shutil.copy(root + '/take.wav', d + '/.take.wav')  # a file takes a few tens of thousands of links
        name = '%s/t%06d.wav' % (d, i)
        os.link(d + '/.take.wav', name)
        out.write(name + '\n')
PY
}
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

inputs long "$count" 0.01
first=$(seconds "$deess" --files-from long.txt --output-dir out --keep-tree --jobs 8 --manifest long.jsonl)
resume=$(seconds "$deess" --files-from long.txt --output-dir out --keep-tree --jobs 8 --skip-existing \
  --manifest long.jsonl)
echo "$count inputs of 10 ms: first run ${first} s, resume (all done) ${resume} s"

for n in 20 2000 20000; do
  inputs "mem$n" "$n" 1
  peak=$(/usr/bin/time -f %M "$deess" --files-from "mem$n.txt" --analyze --jobs 8 --manifest "mem$n.jsonl" \
    2>&1 >/dev/null | tail -1)
  echo "$n one-second inputs (--analyze --manifest): peak ${peak} kB"
  rm -rf "mem$n"
done

# 60 files of 1 s and 3 of 12 s (none longer than a shard's share), in 8 shards: each shard's audio.
mkdir -p mix
for i in $(seq 1 60); do tone "mix/s$i.wav" 1; echo "mix/s$i.wav"; done >mix.txt
for i in 1 2 3; do tone "mix/l$i.wav" 12; echo "mix/l$i.wav"; done >>mix.txt
for by in size count; do
  for k in $(seq 1 8); do
    "$deess" --files-from mix.txt --analyze --shard "$k/8" --shard-by "$by" --manifest "mix-$by-$k.jsonl" >/dev/null
  done
  python3 - "$by" mix-"$by"-*.jsonl <<'PY'
import json, sys
totals = [sum(json.loads(l)['frames'] for l in open(p)) / 48000 for p in sys.argv[2:]]
mean = sum(totals) / len(totals)
print('8 shards by %s: longest %.1f s, mean %.1f s, longest/mean %.2f' % (sys.argv[1], max(totals), mean, max(totals) / mean))
PY
done
