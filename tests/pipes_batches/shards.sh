#!/usr/bin/env bash
# A batch from a list, split into shards run side by side by GNU parallel on this host: the outputs are
# byte-identical to one local run, every input is in exactly one shard's manifest, and a killed run
# resumes with --skip-existing. Usage: shards.sh DEESS WORKDIR
source "$(dirname "$0")/common.sh"
deess=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work"
make_batch .

"$deess" --files-from list.txt --output-dir local --manifest local.jsonl >local.txt
[[ $(ls local | wc -l) == 10 ]] || fail "one local run wrote $(ls local | wc -l) files, not 10"

# The same list NUL-separated, and from stdin, names the same inputs.
tr '\n' '\0' <list.txt >list0.txt
"$deess" --files-from list0.txt --output-dir nul >/dev/null
same_folders local nul "--files-from with NUL separators"
"$deess" --files-from - --output-dir stdin <list.txt >/dev/null
same_folders local stdin "--files-from -"

# Four contiguous shards through parallel on the local host, two at a time.
parallel --will-cite --sshlogin 2/: "'$deess' --files-from list.txt --output-dir '$work/par' --shard {}/4 --shard-by count \
  --manifest '$work/par-{}.jsonl' >'$work/par-{}.txt'" ::: 1 2 3 4
same_folders local par "four shards by parallel"
cat par-1.jsonl par-2.jsonl par-3.jsonl par-4.jsonl >par.jsonl
python3 - list.txt par.jsonl local.jsonl <<'PY'
import json, sys
names = open(sys.argv[1]).read().split('\n')[:-1]
shards = [json.loads(l) for l in open(sys.argv[2])]
local = [json.loads(l) for l in open(sys.argv[3])]
assert [e['input'] for e in shards] == names, 'the shards do not list every input once, in order'
assert all(e['status'] == 'processed' for e in shards), 'not every input was processed'
# The figures do not depend on which shard ran a file; only the output folder differs.
for e in shards + local:
    e.pop('output')
assert shards == local, 'the merged manifests differ from the local run\'s'
PY
for k in 1 2 3 4; do
  [[ $(wc -l <"par-$k.jsonl") == $(( (k * 10 / 4) - ((k - 1) * 10 / 4) )) ]] || fail "shard $k has the wrong share"
done

# A run killed after some files: the rest are processed, the complete ones skipped, the bytes the same.
mkdir resume
cp local/"take 1.wav" local/"take 3.flac" resume/
"$deess" --files-from list.txt --output-dir resume --skip-existing --manifest resume.jsonl >resume.txt
same_folders local resume "--skip-existing after an interrupted run"
[[ $(grep -c '"status": "skipped"' resume.jsonl) == 2 ]] || fail "skipped outputs are not listed as skipped"
[[ $(grep -c '"status": "processed"' resume.jsonl) == 8 ]] || fail "the rest are not listed as processed"
grep -q "8 files de-essed, 2 skipped" resume.txt || fail "the last line does not count the skipped files"

# An output that exists but is not whole is neither skipped nor replaced: that input fails, status 1.
head -c 1000 local/"take 2.wav" >resume/"take 2.wav"
set +e
"$deess" --files-from list.txt --output-dir resume --skip-existing --manifest resume.jsonl >/dev/null 2>err.txt
status=$?
set -e
[[ $status == 1 ]] || fail "an incomplete output: status $status, not 1"
grep -q "take 2.wav: exists but is not complete" err.txt || fail "no reason for the incomplete output"
[[ $(grep -c '"status": "failed"' resume.jsonl) == 1 ]] || fail "the failed input is not in the manifest"
[[ $(wc -l <resume.jsonl) == 10 ]] || fail "the manifest does not list every input"

# A bad file in a shard fails that shard's status, and the manifest says why.
printf 'not audio' >"in/bad.wav"
printf '%s\n' "$work/in/take 1.wav" "$work/in/bad.wav" >bad-list.txt
set +e
"$deess" --files-from bad-list.txt --output-dir bad --shard 1/1 --manifest bad.jsonl >/dev/null 2>&1
status=$?
set -e
[[ $status == 1 ]] || fail "a failed file: status $status, not 1"
grep '"status": "failed"' bad.jsonl | grep -q "not a readable audio file" || fail "no error in the manifest"

# A shard with no files (more shards than files) does nothing, successfully, and is not the demo.
printf '%s\n' "$work/in/take 1.wav" >one.txt
"$deess" --files-from one.txt --output-dir empty --shard 2/3 --manifest empty.jsonl >/dev/null
[[ ! -s empty.jsonl && -z $(ls empty) ]] || fail "an empty shard wrote something"

# Usage errors.
for args in "--shard 0/4" "--shard 5/4" "--shard 1/4x" "--shard slurm" "--skip-existing --force"; do
  set +e
  env -u SLURM_ARRAY_TASK_ID "$deess" --files-from list.txt --output-dir u $args >/dev/null 2>err.txt
  status=$?
  set -e
  [[ $status == 2 ]] || fail "deess $args: status $status, not 2"
done
echo "shards: all passed"
