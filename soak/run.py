"""Soak run: the real agent against the loopback soak server for a set time (600 s unless told).

Network pushes every second, heartbeats, and on every metrics push a deployment, two scripts
and three probes. Each sample period (a minute) it records the agent's descriptors, threads,
resident and anonymous memory and child processes, the requests the server received by kind and
the failures in the agent's log; every half second it looks for zombie children. At the end it
stops the agent with SIGTERM, judges the pass criteria (soak/verdict.py), prints the table and
writes soak.json, soak.md and agent.log to the output directory. Exit status 0 when every
criterion passed, 1 when one failed, 2 on a usage error.

Run from the repository root: python3 -m soak.run --agent build/orvo-agent [options]
"""
import argparse
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from soak import procfs, tls_cert, verdict
from soak.agent_log import LogTally
from soak.envelope import new_key_text
from soak.scenario import Scenario
from soak.server import SoakServer

CHILD_CHECK_SECONDS = 0.5
# A zombie still there this long after it was first seen was not reaped in passing.
ZOMBIE_CONFIRM_SECONDS = 1.0
# Each sample is the lowest of a few readings, so an exchange or a script that happens to be
# under way (an open connection, a pipe, a child) is not taken for a leak; a leak raises the
# lowest reading as well.
BURST_READINGS = 5
BURST_GAP_SECONDS = 0.2
STOP_LIMIT_SECONDS = 60


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Soak run of the agent against a loopback server.")
    parser.add_argument("--agent", required=True, help="the orvo-agent binary")
    parser.add_argument("--out", required=True,
                        help="directory for soak.json, soak.md and agent.log")
    parser.add_argument("--seconds", type=int, default=600, help="length of the run (default 600)")
    parser.add_argument("--sample-seconds", type=int, default=60, help="sample period (default 60)")
    parser.add_argument("--settle-seconds", type=int, default=120,
                        help="figures must stay flat from the sample at this time on (default 120)")
    parser.add_argument("--metrics-interval", type=int, default=15)
    parser.add_argument("--heartbeat-interval", type=int, default=2)
    parser.add_argument("--rss-tolerance-kib", type=int, default=256)
    parser.add_argument("--anon-tolerance-kib", type=int, default=256)
    parser.add_argument("--plain-http", action="store_true", help="speak HTTP instead of HTTPS")
    parser.add_argument("--keep-workdir", action="store_true",
                        help="leave the temporary directory (configuration, managed directory)")
    args = parser.parse_args(argv)
    # The agent runs in the temporary directory, so a relative path would no longer hold.
    args.agent = os.path.abspath(args.agent)
    if args.seconds < args.sample_seconds or args.sample_seconds <= 0:
        parser.error("--seconds must be at least one --sample-seconds period")
    if args.settle_seconds > args.seconds:
        parser.error("--settle-seconds must not be beyond --seconds")
    return args


def write_config(path, server, token, key, scp_dir, install_dir, args):
    settings = {
        "server_url": server.base_url,
        "agent_token": token,
        "payload_key": key,
        "encrypt_payload": True,
        "insecure_tls": server.scheme == "https",
        "interval_sec": args.metrics_interval,
        "network_interval_sec": 1,
        "heartbeat_interval_sec": args.heartbeat_interval,
        "scripts_sync_interval_sec": 300,
        "install_dir": install_dir,
        "agent_scp_dir": scp_dir,
    }
    # JSON texts are valid YAML scalars, so every value is written that way.
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        for name, value in settings.items():
            out.write(f"{name}: {json.dumps(value)}\n")


class Watch:
    """Samples the agent while it runs."""

    def __init__(self, agent, server, log_path, args):
        self.agent = agent
        self.server = server
        self.args = args
        self.log = LogTally()
        self._log_file = open(log_path)
        self.rows = []
        self.zombies_remained = []
        self._zombie_first_seen = {}
        self._zombies_in_period = 0
        self._children_max = 0
        self._last_counts = {}

    def read_log(self):
        self.log.feed(self._log_file.read())

    def close(self):
        self.read_log()
        self.log.close()
        self._log_file.close()

    def check_children(self):
        now = time.monotonic()
        found = procfs.children(self.agent.pid)
        self._children_max = max(self._children_max, len(found))
        zombies = {(pid, start) for pid, state, start in found if state == "Z"}
        for key in zombies:
            first = self._zombie_first_seen.setdefault(key, now)
            if first == now:
                self._zombies_in_period += 1
            elif now - first >= ZOMBIE_CONFIRM_SECONDS and key[0] not in self.zombies_remained:
                self.zombies_remained.append(key[0])
        for key in list(self._zombie_first_seen):
            if key not in zombies:
                del self._zombie_first_seen[key]

    def sample(self, minute):
        readings = []
        for index in range(BURST_READINGS):
            if index:
                time.sleep(BURST_GAP_SECONDS)
            reading = procfs.figures(self.agent.pid)
            reading["children"] = len(procfs.children(self.agent.pid))
            readings.append(reading)
        row = {"minute": minute}
        for field in readings[0]:
            row[field] = min(reading[field] for reading in readings)
        counts = self.server.tally.snapshot()["counts"]
        row["requests"] = {kind: count - self._last_counts.get(kind, 0)
                           for kind, count in counts.items()}
        self._last_counts = counts
        self.read_log()
        row["failed"] = sum(self.log.failed.values())
        row["zombies_seen"] = self._zombies_in_period
        row["children_max"] = self._children_max
        self._zombies_in_period = 0
        self._children_max = 0
        self.rows.append(row)
        print(f"  minute {minute}: fds {row['fds']} threads {row['threads']} "
              f"rss {row['rss_kib']} KiB "
              f"anon {row['anon_kib']} KiB children {row['children']} (max {row['children_max']}) "
              f"zombies {row['zombies_seen']} requests {sum(row['requests'].values())} "
              f"failed {row['failed']}", flush=True)

    def run(self):
        """Samples until the end; False when the agent exited before it."""
        start = time.monotonic()
        period = self.args.sample_seconds
        # Minute 0 right after start-up, which pushes metrics at once.
        plan = [(5.0, 0)] + [(k * period, _minutes(k * period))
                             for k in range(1, self.args.seconds // period + 1)]
        next_check = start
        for offset, minute in plan:
            due = start + offset
            while True:
                if self.agent.poll() is not None:
                    return False
                now = time.monotonic()
                if now >= due:
                    break
                if now >= next_check:
                    self.check_children()
                    next_check += CHILD_CHECK_SECONDS
                time.sleep(max(0.0, min(next_check, due) - time.monotonic()))
            try:
                self.sample(minute)
            except FileNotFoundError:  # /proc/PID went away: the agent ended during the sample
                return False
        return self.agent.poll() is None


def _minutes(seconds):
    minutes = round(seconds / 60, 2)
    return int(minutes) if minutes == int(minutes) else minutes


def wait_for_quiet(server, limit_seconds=20):
    """Waits for a moment just after an answer, outside a metrics cycle: the agent is then in
    its wait, so a stop meets no exchange in flight (it may still meet a timer firing)."""
    deadline = time.monotonic() + limit_seconds
    while time.monotonic() < deadline:
        quiet = server.quiet_since()
        if quiet is not None and 0.1 <= quiet <= 0.5:
            return
        time.sleep(0.02)


def stop_agent(agent, watch, server):
    if agent.poll() is None:
        wait_for_quiet(server)
    watch.read_log()
    watch.log.mark_stop()
    started = time.monotonic()
    agent.send_signal(signal.SIGTERM)
    try:
        exit_code = agent.wait(timeout=STOP_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()
        exit_code = None
    seconds = time.monotonic() - started
    watch.close()
    return {"exit_code": exit_code, "seconds": seconds, "last_message": watch.log.last_message}


def agent_version(agent_path):
    done = subprocess.run([agent_path, "-version"], capture_output=True, text=True, timeout=10)
    return done.stdout.strip()


def soak(args):
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvo-soak-")
    agent = None
    server = None
    try:
        tls_files = None if args.plain_http else tls_cert.write_self_signed(work)
        token = secrets.token_urlsafe(24)
        key = new_key_text()
        server = SoakServer(key, token, tls_files)
        scp_dir = os.path.join(work, "agent-scp")
        intervals = {"poll_interval_sec": args.metrics_interval, "network_poll_interval_sec": 1,
                     "heartbeat_interval_sec": args.heartbeat_interval}
        server.start(Scenario(scp_dir, server.base_url, server.tcp_target.port, intervals))
        config_path = os.path.join(work, "config.yaml")
        write_config(config_path, server, token, key, scp_dir, work, args)
        log_path = os.path.join(args.out, "agent.log")
        print(f"soak: {args.agent} against {server.base_url} for {args.seconds} s", flush=True)
        with open(log_path, "w") as log_out:
            agent = subprocess.Popen([args.agent, "-config", config_path], stdin=subprocess.DEVNULL,
                                     stdout=log_out, stderr=log_out, cwd=work)
        watch = Watch(agent, server, log_path, args)
        ran_to_end = watch.run()
        stop = stop_agent(agent, watch, server)
        server.finish()
        snapshot = server.tally.snapshot()
        scenario = server.scenario
        run = {
            "agent": args.agent,
            "agent_version": agent_version(args.agent),
            "seconds": args.seconds,
            "sample_seconds": args.sample_seconds,
            "scheme": server.scheme,
            "intervals": intervals,
            "settle_minute": _minutes(args.settle_seconds),
            "rss_tolerance_kib": args.rss_tolerance_kib,
            "anon_tolerance_kib": args.anon_tolerance_kib,
            "rows": watch.rows,
            "zombies_remained": watch.zombies_remained,
            "server": {
                "counts": snapshot["counts"],
                "api_connections": snapshot["api_connections"],
                "problem_count": snapshot["problem_count"],
                "problems": snapshot["problems"],
                "cycles": scenario.seq,
                "incomplete_cycles": scenario.incomplete_cycles,
                "acknowledged": scenario.acknowledged,
                "unacknowledged": sorted(scenario.unacknowledged),
            },
            "log": watch.log.summary(),
            "stop": stop,
            "ran_to_end": ran_to_end,
        }
    finally:
        if agent is not None and agent.poll() is None:
            agent.kill()
            agent.wait()
        if server is not None:
            server.stop()
        if args.keep_workdir:
            print(f"soak: work directory kept at {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    criteria = verdict.judge(run)
    run["criteria"] = criteria
    run["passed"] = all(criterion["ok"] for criterion in criteria)
    table = verdict.markdown(run, criteria)
    with open(os.path.join(args.out, "soak.json"), "w") as out:
        json.dump(run, out, indent=1)
    with open(os.path.join(args.out, "soak.md"), "w") as out:
        out.write(f"# Soak run: {run['agent_version']}, {args.seconds} s, {server.scheme}\n\n")
        out.write(table)
    print(table, end="")
    print(f"soak: {'PASSED' if run['passed'] else 'FAILED'}; figures in {args.out}", flush=True)
    return 0 if run["passed"] else 1


def main(argv):
    return soak(parse_args(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
