# A one-node Slurm cluster on 127.0.0.1 for one test: a private munge daemon and key, slurmctld and slurmd
# on free ports, every file under the state folder given; nothing of the machine's own Slurm or munge is
# read or touched. Sourced; `cluster_start DIR` exports SLURM_CONF, `cluster_stop` stops the daemons by PID.

cluster_pids=()

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

cluster_stop() {
  local pid
  for pid in "${cluster_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${cluster_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  cluster_pids=()
}

cluster_start() {
  local dir=$1 cpus
  cpus=$(nproc)
  rm -rf "$dir" && mkdir -p "$dir"/{munge,state,spool,log}
  chmod 700 "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  local socket=$dir/munge/munge.socket
  # --force: the state folder is not the layout munged checks for, and the tests may run as root.
  munged --force --socket="$socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed" || return 1
  wait_for "[ -s '$dir/munge/munged.pid' ]" 20 || return 1
  cluster_pids+=("$(cat "$dir/munge/munged.pid")")

  local user
  user=$(id -un)
  cat >"$dir/slurm.conf" <<CONF
ClusterName=deesstest
SlurmctldHost=$(hostname -s)(127.0.0.1)
MailProg=/bin/true
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=deessnode NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=deesstest Nodes=deessnode Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -D -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  slurmd -D -N deessnode -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 &
  cluster_pids+=($!)
  # The node is usable once the controller reports it idle.
  wait_for "sinfo -h -N -o '%T' | grep -qx idle" 60
}

cluster_logs() {
  local f
  for f in "$1"/log/*; do
    echo "---- $f"
    tail -n 20 "$f"
  done
}
