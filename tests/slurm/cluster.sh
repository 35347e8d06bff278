# A single-node Slurm cluster in a folder, for the tests and the benchmark:
# its own munge key and socket, slurm.conf, state and logs; slurmctld and
# slurmd as root, listening on 127.0.0.1 only. Source this file, then
#   cluster_start DIR    (exports SLURM_CONF; the node has every CPU found)
#   cluster_stop         (by PID; safe to call twice, and from a trap)
#   cluster_wait JOBID SECONDS   (until the job and its tasks have left)

cluster_free_port() {
  # A port nothing listens on, from a range Linux does not hand out itself.
  while :; do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom) % 12000 ))
    if ! ss -Htln "sport = :$port" | grep -q .; then
      echo "$port"
      return
    fi
  done
}

cluster_start() {
  CLUSTER_DIR=$1
  mkdir -p "$CLUSTER_DIR/state" "$CLUSTER_DIR/spool" "$CLUSTER_DIR/munge"
  chmod 700 "$CLUSTER_DIR/munge"
  dd if=/dev/urandom of="$CLUSTER_DIR/munge/munge.key" bs=1024 count=1 2>/dev/null
  chmod 600 "$CLUSTER_DIR/munge/munge.key"
  munged --force --key-file="$CLUSTER_DIR/munge/munge.key" \
    --socket="$CLUSTER_DIR/munge/munge.socket" --pid-file="$CLUSTER_DIR/munge/munged.pid" \
    --log-file="$CLUSTER_DIR/munge/munged.log" --seed-file="$CLUSTER_DIR/munge/munged.seed"
  cpus=$(nproc)
  ctld_port=$(cluster_free_port)
  slurmd_port=$(cluster_free_port)
  host=$(hostname -s)
  cat >"$CLUSTER_DIR/slurm.conf" <<CONF
ClusterName=varneltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$CLUSTER_DIR/munge/munge.socket
StateSaveLocation=$CLUSTER_DIR/state
SlurmdSpoolDir=$CLUSTER_DIR/spool
SlurmctldPidFile=$CLUSTER_DIR/slurmctld.pid
SlurmdPidFile=$CLUSTER_DIR/slurmd.pid
SlurmctldLogFile=$CLUSTER_DIR/slurmctld.log
SlurmdLogFile=$CLUSTER_DIR/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SlurmdTimeout=30
KillWait=5
MinJobAge=2
NodeName=varnel0 NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=varnel0 Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$CLUSTER_DIR/slurm.conf
  slurmctld -i -f "$SLURM_CONF"
  slurmd -N varnel0 -f "$SLURM_CONF"
  # Up once the node takes work.
  tries=0
  until sinfo -h -N -o %t 2>/dev/null | grep -qE '^(idle|mix|alloc)'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "the cluster did not come up; logs in $CLUSTER_DIR" >&2
      sinfo -N >&2 || true
      return 1
    fi
    sleep 0.2
  done
}

cluster_stop() {
  [ -n "${CLUSTER_DIR:-}" ] || return 0
  for pidfile in "$CLUSTER_DIR/slurmd.pid" "$CLUSTER_DIR/slurmctld.pid" \
    "$CLUSTER_DIR/munge/munged.pid"; do
    if [ -s "$pidfile" ]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null || true
      tries=0
      while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$pidfile"
    fi
  done
}

cluster_wait() {
  tries=0
  while squeue -h -j "$1" 2>/dev/null | grep -q .; do
    tries=$((tries + 1))
    if [ "$tries" -gt $(($2 * 5)) ]; then
      echo "job $1 still queued or running after $2 s" >&2
      squeue >&2 || true
      return 1
    fi
    sleep 0.2
  done
}
