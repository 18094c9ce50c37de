# A one-node Slurm cluster on this machine, for the farm tests: munged, slurmctld and slurmd on
# localhost with their own key, configuration, sockets, ports and state in a temporary directory.
# Sourced by a test script:
#
#   . slurm_cluster.sh
#   cluster_start || exit $?      # 77 (skip) when Slurm cannot run here
#   sbatch ...                    # SLURM_CONF points at the cluster
#   cluster_stop                  # also run by the EXIT trap cluster_start sets
#
# Nothing is left running afterwards: every daemon is started in the foreground by this shell and
# stopped by its process id.

CLUSTER_SKIP=77

cluster_log() { echo "slurm cluster: $*" >&2; }

cluster_skip() {
  echo "SKIP: $*" >&2
  return $CLUSTER_SKIP
}

# Stops the daemons this shell started (by their process ids) and removes the directory unless
# CLUSTER_KEEP is set.
cluster_stop() {
  # The jobs first, then whatever this cluster started that is still there (job steps outlive a
  # stopped slurmd): every process whose environment names this cluster's configuration.
  if [ -n "${CLUSTER_SLURMCTLD_PID:-}" ]; then
    scancel --full --quiet --partition=farm 2>/dev/null || true
  fi
  cluster_kill_leftovers
  for pid in ${CLUSTER_SLURMD_PID:-} ${CLUSTER_SLURMCTLD_PID:-} ${CLUSTER_MUNGED_PID:-}; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in ${CLUSTER_SLURMD_PID:-} ${CLUSTER_SLURMCTLD_PID:-} ${CLUSTER_MUNGED_PID:-}; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  CLUSTER_SLURMD_PID= CLUSTER_SLURMCTLD_PID= CLUSTER_MUNGED_PID=
  cluster_kill_leftovers
  # Job steps slurmd started and that outlived it (proctrack/linuxproc tracks them by parent).
  if [ -n "${CLUSTER_DIR:-}" ] && [ -d "$CLUSTER_DIR" ]; then
    if [ -n "${CLUSTER_KEEP:-}" ]; then
      cluster_log "kept $CLUSTER_DIR"
    else
      rm -rf "$CLUSTER_DIR"
    fi
  fi
}

# Kills the processes (job steps, their tasks) that carry this cluster's SLURM_CONF, except this
# shell and its parents.
cluster_kill_leftovers() {
  [ -n "${SLURM_CONF:-}" ] && [ -n "${CLUSTER_DIR:-}" ] || return 0
  local p pid mine=" $$ $PPID "
  for round in 1 2; do
    for p in /proc/[0-9]*; do
      pid=${p#/proc/}
      case "$mine" in *" $pid "*) continue ;; esac
      { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF" ||
        ls -l "$p/cwd" "$p/fd/" 2>/dev/null | grep -qF "$CLUSTER_DIR/" || continue
      if [ $round = 1 ]; then kill -TERM "$pid" 2>/dev/null; else kill -KILL "$pid" 2>/dev/null; fi
    done
    [ $round = 1 ] && sleep 0.5
  done
  return 0
}

# A free TCP port on localhost.
cluster_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

cluster_wait_for() {  # seconds command...
  local limit=$1; shift
  local i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -ge $((limit * 10)) ] && return 1
    sleep 0.1
  done
}

cluster_node_idle() { sinfo -h -N -o '%t' 2>/dev/null | grep -qx 'idle'; }

cluster_start() {
  [ "$(id -u)" = 0 ] || { cluster_skip "the Slurm test cluster needs root (slurmd runs jobs as their users)"; return; }
  for tool in munged slurmctld slurmd sbatch squeue sinfo scontrol python3; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] ||
      { cluster_skip "$tool is not installed (Debian packages slurm-wlm and munge)"; return; }
  done
  PATH="$PATH:/usr/sbin"
  CLUSTER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/veltra-slurm.XXXXXX") || return 1
  chmod 755 "$CLUSTER_DIR"
  trap cluster_stop EXIT
  trap 'exit 130' INT TERM
  local d=$CLUSTER_DIR
  mkdir -p "$d/munge" "$d/ctld" "$d/slurmd" "$d/log"
  chmod 700 "$d/munge"

  # munge: a key of our own, a socket of our own.
  dd if=/dev/urandom of="$d/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$d/munge/munge.key"
  CLUSTER_MUNGE_SOCKET=$d/munge/munge.socket
  munged --foreground --force --key-file="$d/munge/munge.key" --socket="$CLUSTER_MUNGE_SOCKET" \
    --pid-file="$d/munge/munged.pid" --seed-file="$d/munge/munged.seed" --log-file="$d/log/munged.log" \
    >"$d/log/munged.out" 2>&1 &
  CLUSTER_MUNGED_PID=$!
  if ! cluster_wait_for 10 test -S "$CLUSTER_MUNGE_SOCKET"; then
    cluster_log "munged did not start:"; cat "$d/log/munged.out" "$d/log/munged.log" >&2 2>/dev/null
    cluster_skip "munged cannot run here"; return
  fi

  # slurm.conf: this machine as the one node, with its real processors and memory.
  local cpus mem ctldport dport
  cpus=$(slurmd -C | sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' | head -1)
  mem=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' | head -1)
  [ -n "$cpus" ] || cpus=$(nproc)
  # CLUSTER_CPUSET (a taskset list like 0-7) keeps the node, and so every job, on those processors.
  local pin=()
  if [ -n "${CLUSTER_CPUSET:-}" ]; then
    pin=(taskset -c "$CLUSTER_CPUSET")
    cpus=$(taskset -c "$CLUSTER_CPUSET" nproc)
  fi
  [ -n "$mem" ] || mem=1000
  ctldport=$(cluster_free_port)
  dport=$(cluster_free_port)
  CLUSTER_CPUS=$cpus
  export SLURM_CONF=$d/slurm.conf
  cat >"$SLURM_CONF" <<CONF
ClusterName=veltratest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctldport
SlurmdPort=$dport
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$CLUSTER_MUNGE_SOCKET
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$d/ctld
SlurmdSpoolDir=$d/slurmd
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
SchedulerParameters=defer_batch=0
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$d/log/jobcomp.log
JobRequeue=1
MinJobAge=300
MessageTimeout=20
SlurmctldTimeout=30
SlurmdTimeout=60
InactiveLimit=0
KillWait=2
PlugStackConfig=$d/plugstack.conf
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=farm Nodes=localhost Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
CONF
  : >"$d/plugstack.conf"

  slurmctld -D -i -f "$SLURM_CONF" >"$d/log/slurmctld.out" 2>&1 &
  CLUSTER_SLURMCTLD_PID=$!
  if ! cluster_wait_for 20 scontrol ping; then
    cluster_log "slurmctld did not answer:"; tail -20 "$d/log/slurmctld.log" "$d/log/slurmctld.out" >&2 2>/dev/null
    return 1
  fi
  "${pin[@]}" slurmd -D -N localhost -f "$SLURM_CONF" >"$d/log/slurmd.out" 2>&1 &
  CLUSTER_SLURMD_PID=$!
  if ! cluster_wait_for 30 cluster_node_idle; then
    cluster_log "the node did not become idle:"; sinfo -N >&2; tail -20 "$d/log/slurmd.log" "$d/log/slurmd.out" >&2 2>/dev/null
    return 1
  fi
  cluster_log "up in $d: node localhost with $cpus processors, ${mem} MB"
}
