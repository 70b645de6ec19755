#!/usr/bin/env python3
"""The cluster recipe of docs/scaling.md on a one-node Slurm cluster.

The test starts munged, slurmctld and slurmd as its own processes, every file
of theirs (configuration, munge key and socket, state, spool, logs, pid
files) in a temporary folder, on ports that were free at the start, with the
cores of this machine as the one node's. It submits the job scripts of
examples/cluster/ as a user would and checks:

- the letter and the cut-and-stack tickets, as a job array of shards and a
  join that depends on it (afterok), equal the one-process run page for page;
- a task cancelled while it runs: its join waits for ever, a join submitted
  anyway refuses naming the missing part; the task requeued and a task run
  again alone give the same parts (same run identity), and the join then
  makes the run;
- a task that fails on a bad record fails its job step, Brevora's message in
  the task's log, and the join does not run; run anyway, it writes the file
  and fails with the report.

Skipped (exit 77) with a message when Slurm or munge is not installed or the
test does not run as root (slurmd starts the job steps as their user).
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
SOURCE = os.environ.get("BREVORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCE = os.path.abspath(SOURCE)
BREVORA = os.path.abspath(
    os.environ.get("BREVORA_BIN", os.path.join(SOURCE, "build", "app", "brevora")))
SCRIPTS = os.path.join(SOURCE, "examples", "cluster")
DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "scontrol", "squeue", "scancel", "sinfo"]
RUN_OPTIONS = ["--pdf-style", "Default", "--yes"]
FINISHED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY",
            "BOOT_FAIL", "DEADLINE", "PREEMPTED"}

failures = []


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def free_ports(count):
    """Ports nobody listens on now, from the kernel's ephemeral range."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def end_with_parent():
    """In the child before exec: the daemon gets SIGTERM when the test dies,
    however it dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    os.setpgid(0, 0)  # Ctrl-C on the test's terminal reaches the test only


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError(f"timed out after {seconds} s waiting for {what}")


def memory_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) // 1024
    return 1024


class Cluster:
    """One node on localhost: munged, slurmctld and slurmd with every file
    under folder."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.node = socket.gethostname().split(".")[0]
        self.conf = os.path.join(folder, "slurm.conf")
        self.logs = os.path.join(folder, "log")
        self.run = os.path.join(folder, "run")
        self.env = dict(os.environ)
        self.env["SLURM_CONF"] = self.conf
        self.env["PATH"] = os.path.dirname(BREVORA) + os.pathsep + self.env.get("PATH", "")
        for name in [k for k in self.env if k.startswith(("SLURM_", "SBATCH_", "SQUEUE_"))]:
            if name != "SLURM_CONF":
                del self.env[name]

    def start(self):
        key_dir = os.path.join(self.folder, "munge")
        state = os.path.join(self.folder, "state")
        spool = os.path.join(self.folder, "spool")
        for d, mode in ((key_dir, 0o700), (self.run, 0o755), (self.logs, 0o755),
                        (state, 0o700), (spool, 0o755)):
            os.makedirs(d, exist_ok=True)
            os.chmod(d, mode)
        key = os.path.join(key_dir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        munge_socket = os.path.join(self.run, "munge.sock")
        # --force: the test's folder may lie in a folder only its owner may
        # enter (munged wants the socket's folders open to everyone; only
        # root's daemons use this one).
        self.spawn("munged", [
            "munged", "--foreground", "--force", "--socket", munge_socket, "--key-file", key,
            "--log-file", os.path.join(self.logs, "munged.log"),
            "--pid-file", os.path.join(self.run, "munged.pid"),
            "--seed-file", os.path.join(key_dir, "munged.seed")])
        wait_for("munged's socket", lambda: os.path.exists(munge_socket), 30)

        # A task's prolog waits while its gate file exists in the job's
        # folder (two minutes at most): the test can cancel a task that is
        # running.
        prolog = os.path.join(self.folder, "task-prolog")
        with open(prolog, "w") as f:
            f.write("#!/bin/sh\n"
                    "i=0\n"
                    'while [ -e "$SLURM_SUBMIT_DIR/gate-$SLURM_ARRAY_TASK_ID" ] && [ $i -lt 1200 ]; do\n'
                    "  sleep 0.1; i=$((i + 1))\n"
                    "done\n")
        os.chmod(prolog, 0o755)

        ctld_port, slurmd_port = free_ports(2)
        cores = len(os.sched_getaffinity(0))
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=brevora-test
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={munge_socket},cred_expire=5
StateSaveLocation={state}
SlurmdSpoolDir={spool}
SlurmctldPidFile={self.run}/slurmctld.pid
SlurmdPidFile={self.run}/slurmd.pid
SlurmctldLogFile={self.logs}/slurmctld.log
SlurmdLogFile={self.logs}/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
TaskProlog={prolog}
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=3600
KillWait=5
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={cores} RealMemory={memory_mb()} State=UNKNOWN
PartitionName=batch Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        wait_for("slurmctld", lambda: self.quiet(["scontrol", "ping"]), 60)
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.conf])
        wait_for("the node to be idle",
                 lambda: self.output(["sinfo", "-h", "-N", "-o", "%T"]).strip() == "idle", 60)
        print(f"cluster up: node {self.node}, {cores} cores, ports {ctld_port} and {slurmd_port}",
              flush=True)

    def spawn(self, name, argv):
        out = open(os.path.join(self.logs, name + ".out"), "w")
        self.processes.append((name, subprocess.Popen(
            argv, stdout=out, stderr=subprocess.STDOUT, env=self.env, preexec_fn=end_with_parent)))

    def stop(self):
        """Cancels every job, waits for the steps to end, then stops the
        daemons in reverse order of their start."""
        if self.processes and any(n == "slurmctld" for n, _ in self.processes):
            self.quiet(["scancel", "--partition=batch"])
            try:
                wait_for("the jobs to end", lambda: not self.output(["squeue", "-h"]).strip(), 30)
            except RuntimeError as e:
                print(e)
        for name, p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.processes = []

    def show_logs(self):
        for name in sorted(os.listdir(self.logs)):
            with open(os.path.join(self.logs, name), errors="replace") as f:
                text = f.read()
            print(f"--- {name} (last lines)\n" + "\n".join(text.splitlines()[-30:]))

    def output(self, argv, cwd=None):
        r = subprocess.run(argv, env=self.env, cwd=cwd, capture_output=True, text=True)
        return r.stdout if r.returncode == 0 else ""

    def quiet(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True).returncode == 0

    def sh(self, command, cwd):
        """A command line as a user types it in the job's folder."""
        r = subprocess.run(["sh", "-c", command], env=self.env, cwd=cwd, capture_output=True,
                           text=True)
        if r.returncode != 0:
            raise RuntimeError(f"{command}: exit {r.returncode}\n{r.stdout}{r.stderr}")
        return r.stdout

    def sbatch(self, arguments, cwd):
        """sbatch --parsable ARGUMENTS in the job's folder: the job id."""
        return int(self.sh("sbatch --parsable " + arguments, cwd).strip().split(";")[0])

    def jobs(self, job):
        """{array task (or None): fields} of a job and, for an array, its tasks."""
        found = {}
        for line in self.output(["scontrol", "-o", "show", "job", str(job)]).splitlines():
            fields = dict(re.findall(r"(\w+)=(\S*)", line))
            task = fields.get("ArrayTaskId")
            found[int(task) if task and task.isdigit() else None] = fields
        return found

    def wait_ended(self, job, seconds=120):
        """Waits until no task of the job is pending or running; its tasks'
        fields."""
        def ended():
            tasks = self.jobs(job)
            return tasks if tasks and all(t["JobState"] in FINISHED for t in tasks.values()) \
                else None
        return wait_for(f"job {job} to end", ended, seconds)


def pages(pdf):
    """Every page's text, then every page's boxes."""
    text = subprocess.run(["pdftotext", "-q", pdf, "-"], capture_output=True, text=True).stdout
    boxes = subprocess.run(["pdfinfo", "-box", "-f", "1", "-l", "1000000", pdf],
                           capture_output=True, text=True).stdout
    return text.split("\f")[:-1], [l for l in boxes.splitlines() if l.startswith("Page ")]


def same_pages(expected, actual, what):
    check(subprocess.run(["qpdf", "--check", actual], capture_output=True).returncode in (0, 3),
          f"{what}: qpdf --check passes")
    want_text, want_boxes = pages(expected)
    got_text, got_boxes = pages(actual)
    check(len(want_text) > 0 and len(got_text) == len(want_text),
          f"{what}: {len(got_text)} pages, one process made {len(want_text)}")
    differing = [i + 1 for i, (a, b) in enumerate(zip(want_text, got_text)) if a != b]
    check(not differing, f"{what}: every page's text is the one-process run's"
          + (f" (differs on pages {differing[:10]})" if differing else ""))
    check(got_boxes == want_boxes, f"{what}: every page's boxes are the one-process run's")


def custom_info(pdf):
    out = subprocess.run(["pdfinfo", "-custom", pdf], capture_output=True, text=True).stdout
    return dict(re.findall(r"^(Brevora\w+):\s*(.*)$", out, re.M))


def without_date(pdf):
    with open(pdf, "rb") as f:
        return re.sub(rb"/CreationDate \(D:[^)]*\)", b"", f.read())


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def example(work, name, rows, csv, change=None, folder=None):
    """A copy of the example (into work/folder, default its name) with rows
    records (its records over and over; tickets numbered) in csv;
    change(number, fields) may alter a record's fields."""
    folder = os.path.join(work, folder or name)
    shutil.copytree(os.path.join(SOURCE, "examples", name), folder)
    shutil.rmtree(os.path.join(folder, "Brevora"), ignore_errors=True)
    source = [f for f in os.listdir(folder) if f.endswith(".csv")][0]
    with open(os.path.join(folder, source), "rb") as f:
        lines = [l for l in f.read().split(b"\n") if l]
    header, records = lines[0], lines[1:]
    out = [header]
    for i in range(rows):
        fields = records[i % len(records)].split(b";")
        if name == "tickets":
            fields = [b"%05d" % (i + 1)]
        if change:
            change(i + 1, fields)
        out.append(b";".join(fields))
    with open(os.path.join(folder, csv), "wb") as f:
        f.write(b"\n".join(out) + b"\n")
    return folder


def one_process(cluster, folder, project, csv, options):
    """The run in one process, in a copy of the job's folder (the run saves
    the project's data file, which changes the project's bytes)."""
    copy = folder + "-one"
    shutil.copytree(folder, copy)
    r = subprocess.run([BREVORA, "run", project, "--data", csv, *options, "--jobs", "1"],
                       cwd=copy, env=cluster.env, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"the one-process run failed: {r.stderr}")
    return r.stdout.strip().splitlines()[-1]


def submit(cluster, folder, shards, out, project, csv, options):
    """The recipe: submit N OUT.pdf PROJECT [run options], from the job's folder."""
    line = " ".join([os.path.join(SCRIPTS, "submit"), str(shards), out, project, "--data", csv,
                     *options])
    array, join = cluster.sh(line, folder).split()
    return int(array), int(join)


def test_recipe(cluster, work):
    """The letter and the cut-and-stack tickets through the array and the join."""
    cases = [
        # name, project, data, records, shards, options
        ("letter", "Letter.qxp", "letters.csv", 300, 4, RUN_OPTIONS),
        ("tickets", "Tickets.qxp", "tickets.csv", 298, 3, RUN_OPTIONS + ["--cut-and-stack"]),
    ]
    for name, project, csv, records, shards, options in cases:
        folder = example(work, name, records, csv)
        expected = one_process(cluster, folder, project, csv, options)
        out = project.replace(".qxp", ".pdf")
        array, join = submit(cluster, folder, shards, out, project, csv, options)
        tasks = cluster.wait_ended(array)
        joined = cluster.wait_ended(join)[None]
        check(sorted(tasks) == list(range(shards)) and
              all(t["JobState"] == "COMPLETED" for t in tasks.values()),
              f"{name}: the {shards} array tasks completed "
              f"({ {i: t['JobState'] for i, t in tasks.items()} })")
        check(joined["JobState"] == "COMPLETED",
              f"{name}: the join ran after them and completed ({joined['JobState']}: "
              f"{read(os.path.join(folder, 'parts', 'join.log')).strip()})")
        parts = sorted(f for f in os.listdir(os.path.join(folder, "parts")) if f.endswith(".pdf"))
        check(parts == sorted(f"part{i}.pdf" for i in range(shards)),
              f"{name}: one part per task in parts/ ({parts})")
        if os.path.exists(os.path.join(folder, out)):
            same_pages(expected, os.path.join(folder, out), name)
        else:
            check(False, f"{name}: the join wrote {out}")


def test_cancelled_task(cluster, work):
    """A task cancelled while it runs, requeued; another run again alone."""
    shards, csv, out = 4, "letters.csv", "Letter.pdf"
    folder = example(work, "letter", 240, csv, folder="cancelled")
    expected = one_process(cluster, folder, "Letter.qxp", csv, RUN_OPTIONS)
    gate = os.path.join(folder, "gate-1")
    open(gate, "w").close()
    array, join = submit(cluster, folder, shards, out, "Letter.qxp", csv, RUN_OPTIONS)
    wait_for("task 1 to run", lambda: cluster.jobs(f"{array}_1").get(1, {}).get("JobState")
             == "RUNNING", 60)
    cluster.sh(f"scancel {array}_1", folder)
    tasks = cluster.wait_ended(array)
    os.remove(gate)
    check({i: t["JobState"] for i, t in tasks.items()} ==
          {0: "COMPLETED", 1: "CANCELLED", 2: "COMPLETED", 3: "COMPLETED"},
          f"scancel of task 1 while it ran: only it ended cancelled "
          f"({ {i: t['JobState'] for i, t in tasks.items()} })")
    time.sleep(2)
    waiting = cluster.jobs(join)[None]
    check(waiting["JobState"] == "PENDING" and waiting["Reason"] == "DependencyNeverSatisfied",
          f"the join waits: {waiting['JobState']} ({waiting['Reason']})")
    cluster.sh(f"scancel {join}", folder)

    # The join run anyway refuses, naming the missing part, and writes nothing.
    join_log = os.path.join(folder, "parts", "join.log")
    refused = cluster.sbatch(f"{SCRIPTS}/join.sbatch {out}", folder)
    state = cluster.wait_ended(refused)[None]
    check(state["JobState"] == "FAILED" and "shard 1/4 is missing" in read(join_log),
          f"a join without the part of task 1 fails naming it ({state['JobState']}: "
          f"{read(join_log).strip()})")
    check(not os.path.exists(os.path.join(folder, out)), "and writes nothing")

    # Task 1 requeued; task 0 (its part made) submitted again alone, as the
    # guide says for a task that cannot be requeued.
    part0 = os.path.join(folder, "parts", "part0.pdf")
    before = without_date(part0)
    run = custom_info(part0).get("BrevoraRun")
    cluster.sh(f"scontrol requeue {array}_1", folder)
    again = cluster.sbatch(f"--array=0 --export=ALL,SHARDS={shards} {SCRIPTS}/shard.sbatch "
                           f"Letter.qxp --data {csv} {' '.join(RUN_OPTIONS)}", folder)
    # (A requeued task waits the credential lifetime, 5 s here, to start.)
    requeued = cluster.wait_ended(f"{array}_1")[1]
    rerun = cluster.wait_ended(again)
    check(requeued["JobState"] == "COMPLETED" and requeued["Restarts"] == "1",
          f"task 1 requeued ran again and completed ({requeued['JobState']}, "
          f"restarts {requeued['Restarts']})")
    check(all(t["JobState"] == "COMPLETED" for t in rerun.values()),
          "task 0 submitted again alone completed")
    part1 = os.path.join(folder, "parts", "part1.pdf")
    check(custom_info(part1) == {"BrevoraRun": run, "BrevoraShard": "1/4"},
          f"the requeued task's part is of the same run ({custom_info(part1)})")
    check(without_date(part0) == before and custom_info(part0).get("BrevoraRun") == run,
          "task 0 run again made the same part (but for its date)")

    done = cluster.sbatch(f"{SCRIPTS}/join.sbatch {out}", folder)
    state = cluster.wait_ended(done)[None]
    check(state["JobState"] == "COMPLETED", f"the join then completes ({read(join_log).strip()})")
    if os.path.exists(os.path.join(folder, out)):
        same_pages(expected, os.path.join(folder, out), "requeued")


def test_bad_record(cluster, work):
    """A record too long for its box with --overset report fails its task."""
    def long_street(number, fields):
        if number == 100:
            fields[3] = b"x" * 4000

    folder = example(work, "letter", 240, "letters.csv", long_street, folder="bad-record")
    array, join = submit(cluster, folder, 4, "Letter.pdf", "Letter.qxp", "letters.csv",
                         RUN_OPTIONS + ["--overset", "report"])
    tasks = cluster.wait_ended(array)
    states = {i: t["JobState"] for i, t in tasks.items()}
    check(states == {0: "COMPLETED", 1: "FAILED", 2: "COMPLETED", 3: "COMPLETED"} and
          tasks[1]["ExitCode"] == "1:0",
          f"the task of record 100 failed with exit status 1 ({states}, "
          f"{tasks[1]['ExitCode']})")
    log = read(os.path.join(folder, "parts", "shard-1.log"))
    check("brevora run: overset text on output page 100; the part was written with this report"
          in log, f"its log has Brevora's message ({log.strip()})")
    check(os.path.exists(os.path.join(folder, "parts", "part1.pdf")),
          "its part is written with the report, for the join to repeat")
    time.sleep(2)
    waiting = cluster.jobs(join)[None]
    check(waiting["JobState"] == "PENDING" and waiting["Reason"] == "DependencyNeverSatisfied",
          f"the join does not run: {waiting['JobState']} ({waiting['Reason']})")
    check(not os.path.exists(os.path.join(folder, "Letter.pdf")), "nothing joined")
    cluster.sh(f"scancel {join}", folder)

    # Joined anyway: the file is written, and the join fails with the report.
    anyway = cluster.sbatch(f"{SCRIPTS}/join.sbatch Letter.pdf", folder)
    state = cluster.wait_ended(anyway)[None]
    join_log = read(os.path.join(folder, "parts", "join.log"))
    check(state["JobState"] == "FAILED" and "overset text on output page 100" in join_log and
          os.path.exists(os.path.join(folder, "Letter.pdf")),
          f"a join run anyway writes the file and fails with the report ({state['JobState']}: "
          f"{join_log.strip()})")


def main():
    missing = [p for p in DAEMONS + CLIENTS if not shutil.which(p)]
    if missing:
        skip(f"{' '.join(missing)} not found: install the Debian packages slurm-wlm and munge")
    if os.geteuid() != 0:
        skip("slurmd must run as root to start job steps (slurm-wlm, munge)")
    if not os.access(BREVORA, os.X_OK):
        print(f"brevora not found at {BREVORA}")
        return 1

    # Stopped in finally also on SIGTERM (ctest's timeout) and SIGHUP.
    def stop(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    work = tempfile.mkdtemp(prefix="brevora-slurm-")
    cluster = Cluster(os.path.join(work, "cluster"))
    os.makedirs(cluster.folder)
    jobs = os.path.join(work, "jobs")
    os.makedirs(jobs)
    try:
        cluster.start()
        for test in (test_recipe, test_cancelled_task, test_bad_record):
            print(f"== {test.__doc__}", flush=True)
            test(cluster, jobs)
    except (RuntimeError, KeyboardInterrupt) as e:
        check(False, str(e))
    finally:
        if failures:
            cluster.show_logs()
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
