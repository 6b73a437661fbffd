#!/usr/bin/env bash
# A job array of four tasks (ids 1, 3, 5, 7) on a one-node Slurm cluster this test starts on 127.0.0.1:
# each task takes its shard with --shard slurm; together they write exactly what one local run writes,
# and their manifests name every input once. Usage: slurm_array.sh DEESS WORKDIR
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/slurm_cluster.sh"
deess=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work"
for daemon in munged slurmctld slurmd sbatch; do
  if ! command -v "$daemon" >/dev/null && ! [[ -x /usr/sbin/$daemon ]]; then
    echo "SKIP: $daemon is not installed (scripts/install-deps.sh --test installs slurm-wlm and munge)"
    exit 77
  fi
done
export PATH=$PATH:/usr/sbin
make_batch .
"$deess" --files-from list.txt --output-dir local >/dev/null

trap 'cluster_stop' EXIT
if ! cluster_start "$work/cluster"; then
  cluster_logs "$work/cluster" >&2
  fail "the one-node cluster did not come up"
fi

cat >task.sh <<TASK
#!/usr/bin/env bash
exec '$deess' --files-from '$work/list.txt' --output-dir '$work/array' --shard slurm \
  --manifest "$work/array-\$SLURM_ARRAY_TASK_ID.jsonl"
TASK
chmod +x task.sh
if ! timeout 240 sbatch --wait --quiet --array=1-7:2 --output="$work/task-%a.txt" task.sh; then
  cat "$work"/task-*.txt >&2 || true
  cluster_logs "$work/cluster" >&2
  fail "the job array did not finish well"
fi
same_folders local array "a four-task Slurm job array"
cat array-1.jsonl array-3.jsonl array-5.jsonl array-7.jsonl >array.jsonl
python3 - list.txt array.jsonl <<'PY'
import json, sys
names = open(sys.argv[1]).read().split('\n')[:-1]
entries = [json.loads(l) for l in open(sys.argv[2])]
# Shards balance sizes, so a task's inputs are not one run of the list: each input once, in any order.
assert sorted(e['input'] for e in entries) == sorted(names), 'the tasks do not cover every input exactly once'
assert all(e['status'] == 'processed' for e in entries)
PY
for id in 1 3 5 7; do
  [[ -s array-$id.jsonl ]] || fail "task $id processed nothing"
done
echo "slurm array: all passed"
