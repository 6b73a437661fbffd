#!/usr/bin/env bash
# The README's batch recipes run as the README writes them: its Slurm array on a one-node cluster this
# test starts on 127.0.0.1, its GNU parallel line on this host and its Dask block saved as a script; each
# writes exactly what one local run writes. Usage: readme_recipes.sh DEESS README PYTHON_DIST WORKDIR
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/slurm_cluster.sh"
deess=$1 readme=$2 pydist=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work"
for daemon in munged slurmctld slurmd sbatch; do
  if ! command -v "$daemon" >/dev/null && ! [[ -x /usr/sbin/$daemon ]]; then
    echo "SKIP: $daemon is not installed (scripts/install-deps.sh --test installs slurm-wlm and munge)"
    exit 77
  fi
done
export PATH=$PATH:/usr/sbin

# The code block that follows the line starting with $1.
block() {
  python3 - "$readme" "$1" <<'PY'
import sys
text = open(sys.argv[1]).read()
at = text.index('\n' + sys.argv[2])
start = text.index('```', at)
start = text.index('\n', start) + 1
sys.stdout.write(text[start:text.index('```', start)])
PY
}

# Each recipe in a folder of its own, with the tool where the README names it and a corpus in folders.
recipe_folder() {
  mkdir -p "$1/dist/bin" "$1/takes"
  ln -s "$deess" "$1/dist/bin/deess"
  make_batch "$1/corpus"
  mkdir -p "$1/corpus/in/more"
  mv "$1/corpus/in/take 9.wav" "$1/corpus/in/more/"
  sed -i "s|in/take 9.wav|in/more/take 9.wav|" "$1/corpus/list.txt"
  (cd "$1" && sed "s|^$1/||" corpus/list.txt >corpus.txt)
}
recipe_folder local
(cd local && dist/bin/deess --files-from corpus.txt --output-dir clean --keep-tree >/dev/null)
same_trees() {
  diff <(cd "local/clean" && find . -type f | sort) <(cd "$1/clean" && find . -type f | sort) >&2 ||
    fail "$2: other files than one local run's"
  (cd local/clean && find . -type f) | while read -r f; do
    cmp -s "local/clean/$f" "$1/clean/$f" || fail "$2: $f differs from one local run's"
  done
}

recipe_folder parallel
(cd parallel && bash -euo pipefail -c "$(block 'with GNU parallel')" >/dev/null)
same_trees parallel "the README's parallel line"
[[ $(cat parallel/manifests/*.jsonl | wc -l) == 10 ]] || fail "parallel: not every input has one line"

recipe_folder dask
mkdir -p dask/takes
cp local/corpus/in/*.wav dask/takes/
block 'A folder on a Dask cluster' >dask/recipe.py
(cd dask && PYTHONPATH="$pydist" timeout 240 /usr/bin/python3 recipe.py) || fail "the README's Dask block as a script"
for f in dask/takes/*.wav; do
  "$deess" "$f" -o "dask/want-$(basename "$f")" --threshold -36 >/dev/null
  cmp -s "dask/want-$(basename "$f")" "dask/clean/$(basename "$f")" || fail "Dask: $(basename "$f") differs"
done

recipe_folder slurm
block 'A Slurm job array' >slurm/deess.sbatch
trap 'cluster_stop' EXIT
if ! cluster_start "$work/cluster"; then
  cluster_logs "$work/cluster" >&2
  fail "the one-node cluster did not come up"
fi
# As written, but for --wait (the test waits for the array) and each task's log in the folder.
if ! (cd slurm && timeout 240 sbatch --wait --quiet --output="$work/slurm/task-%a.txt" deess.sbatch); then
  cat "$work"/slurm/task-*.txt >&2 || true
  cluster_logs "$work/cluster" >&2
  fail "the README's job array did not finish well"
fi
same_trees slurm "the README's Slurm array"
(cd slurm && dist/bin/deess --summarize manifests/*.jsonl --report corpus.json)
python3 - slurm/corpus.json slurm/manifests <<'PY'
import json, os, sys
s = json.load(open(sys.argv[1]))['summary']
assert s['inputs'] == 10 and s['processed'] == 10, s
shares = [sum(1 for _ in open(os.path.join(sys.argv[2], f))) for f in os.listdir(sys.argv[2])]
assert len(shares) == 8 and sum(shares) == 10, shares
PY
echo "readme recipes: all passed"
