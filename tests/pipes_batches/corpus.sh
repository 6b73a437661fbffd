#!/usr/bin/env bash
# Batches at corpus scale, as a speech corpus meets them: one file name in two folders, runs killed and
# resumed, runs racing over one folder, outputs cut short, shards by size and their manifests merged.
# Usage: corpus.sh DEESS WORKDIR
source "$(dirname "$0")/common.sh"
deess=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work"
make_batch .

# Two inputs with one name in different folders.
mkdir -p tree/a tree/b/deep
make_audio tree/a/x.wav pcm_s16le 1 1 21
make_audio tree/b/x.wav pcm_s16le 2 1 22
make_audio tree/b/deep/y.flac flac 1 1 23
printf '%s\n' tree/a/x.wav tree/b/x.wav tree/b/deep/y.flac >tree.txt

# Without --keep-tree they would share OUT/x.wav: both fail, before any audio, in one run and in every
# shard, whichever shard each falls in; the third is still made; status 1.
set +e
"$deess" --files-from tree.txt --output-dir flat >/dev/null 2>flat.err
status=$?
set -e
[[ $status == 1 ]] || fail "two inputs for one output: status $status, not 1"
[[ $(grep -c "the output of both" flat.err) == 2 ]] || fail "both inputs are not refused: $(cat flat.err)"
[[ ! -e flat/x.wav && -e flat/y.flac ]] || fail "the shared output was written, or the other input not"
for k in 1 2 3; do
  set +e
  "$deess" --files-from tree.txt --output-dir "flat$k" --shard "$k/3" --shard-by count >/dev/null 2>"flat$k.err"
  status=$?
  set -e
  [[ ! -e "flat$k/x.wav" ]] || fail "shard $k wrote the shared output"
  if grep -q "x.wav" <(sed -n "${k}p" tree.txt); then
    [[ $status == 1 ]] || fail "shard $k holds a refused input: status $status, not 1"
    grep -q "the output of both" "flat$k.err" || fail "shard $k does not refuse its input"
  else
    [[ $status == 0 ]] || fail "shard $k has no refused input: status $status"
  fi
done

# --keep-tree keeps each input's path below the inputs' common folder, or below the folder given.
"$deess" --files-from tree.txt --output-dir kept --keep-tree >/dev/null
[[ -f kept/a/x.wav && -f kept/b/x.wav && -f kept/b/deep/y.flac ]] || fail "--keep-tree: $(find kept -type f)"
"$deess" --files-from tree.txt --output-dir based --keep-tree="$work" >/dev/null
[[ -f based/tree/a/x.wav && -f based/tree/b/deep/y.flac ]] || fail "--keep-tree=BASE: $(find based -type f)"
set +e
"$deess" --files-from tree.txt --output-dir off --keep-tree=tree/a >/dev/null 2>off.err
status=$?
set -e
[[ $status == 1 ]] && grep -q "not under" off.err || fail "an input outside BASE is not refused ($status)"

# A run killed mid-batch leaves a valid line for every complete output and at most a last cut-short one.
for i in $(seq 1 30); do make_audio "long-$i.wav" pcm_s16le 1 4 "$((100 + i))"; echo "long-$i.wav"; done >long.txt
"$deess" --files-from long.txt --output-dir killed --manifest killed.jsonl --jobs 2 >/dev/null &
pid=$!
for _ in $(seq 1 200); do
  [[ $(ls killed 2>/dev/null | wc -l) -ge 4 ]] && break
  sleep 0.05
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
printf '{"schemaVersion": 1, "status": "proc' >>killed.jsonl # as a kill inside a write would leave it
python3 - killed killed.jsonl <<'PY'
import json, os, sys
outs = set(os.path.join(sys.argv[1], n) for n in os.listdir(sys.argv[1]))
lines = open(sys.argv[2]).read().split('\n')
done = [json.loads(l) for l in lines[:-1]]
assert set(e['output'] for e in done if e['status'] == 'processed') == outs, 'a complete output has no line'
assert 0 < len(outs) < 30, 'the run was not killed mid-batch'
PY
# The resume keeps those lines (with their figures) and adds the rest: every input once, all with figures.
"$deess" --files-from long.txt --output-dir killed --manifest killed.jsonl --skip-existing --jobs 2 >/dev/null
python3 - long.txt killed.jsonl <<'PY'
import json, sys
names = open(sys.argv[1]).read().split()
lines = [json.loads(l) for l in open(sys.argv[2])]
assert sorted(e['input'] for e in lines) == sorted(names), 'not every input exactly once'
assert all(e['status'] == 'processed' and 'frames' in e for e in lines), 'an input without its figures'
PY
# A third submission changes nothing: still every input once, with figures.
"$deess" --files-from long.txt --output-dir killed --manifest killed.jsonl --skip-existing >third.txt
grep -q "0 files de-essed, 30 skipped" third.txt || fail "the third run: $(tail -1 third.txt)"
[[ $(grep -c '"frames"' killed.jsonl) == 30 && $(wc -l <killed.jsonl) == 30 ]] || fail "third manifest"

# Two runs started at once over one missing folder: each processes what is left; neither fails, and
# every output is the one a single run makes.
"$deess" --files-from long.txt --output-dir single >/dev/null
for r in 1 2; do
  "$deess" --files-from long.txt --output-dir race --skip-existing --manifest "race$r.jsonl" >/dev/null 2>"race$r.err" &
done
wait %1 || fail "racing run 1 failed: $(cat race1.err)"
wait %2 || fail "racing run 2 failed: $(cat race2.err)"
for i in $(seq 1 30); do cmp -s "single/long-$i.wav" "race/long-$i.wav" || fail "race: long-$i.wav differs"; done
"$deess" --summarize race1.jsonl race2.jsonl >race.json
python3 - race.json <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))['summary']
assert s['inputs'] == 30 and s['failed'] == 0 and s['processed'] == 30, s
PY

# An output cut short is incomplete in every container, FLAC (whose header states the length) included.
for ext in wav flac aiff ogg; do
  make_audio "cut.$ext" "$(case $ext in wav) echo pcm_s16le;; flac) echo flac;; aiff) echo pcm_s16be;; ogg) echo libvorbis;; esac)" 1 6 7
  rm -rf cut && mkdir cut
  "$deess" "cut.$ext" -o "whole.$ext" >/dev/null
  size=$(stat -c %s "whole.$ext")
  head -c $((size * 2 / 3)) "whole.$ext" >"cut/cut.$ext"
  set +e
  "$deess" "cut.$ext" --output-dir cut --skip-existing >/dev/null 2>cut.err
  status=$?
  set -e
  [[ $status == 1 ]] && grep -q "exists but is not complete" cut.err || fail "a cut-short .$ext is taken for complete"
done

# Shards by size: every input in exactly one shard; the manifests merge into one summary.
for k in 1 2 3; do
  "$deess" --files-from list.txt --output-dir sharded --shard "$k/3" --manifest "s$k.jsonl" >/dev/null
done
"$deess" --files-from list.txt --output-dir one >/dev/null
same_folders one sharded "three shards by size"
"$deess" --summarize s1.jsonl s2.jsonl s3.jsonl --report summary.json
python3 - list.txt summary.json s1.jsonl s2.jsonl s3.jsonl <<'PY'
import json, sys
names = open(sys.argv[1]).read().split('\n')[:-1]
doc = json.load(open(sys.argv[2]))
shards = [json.loads(l)['input'] for p in sys.argv[3:] for l in open(p)]
assert sorted(shards) == sorted(names), 'the shards do not hold every input exactly once'
s = doc['summary']
assert s['inputs'] == 10 and s['processed'] == 10 and s['failed'] == 0 and s['skipped'] == 0, s
assert sorted(f['input'] for f in doc['files']) == sorted(names)
assert s['totals']['seconds'] > 14.9, s
PY
echo "corpus: ok"
