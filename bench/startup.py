#!/usr/bin/env python3
"""Time and CPU from exec to the first request, for several agents started in turn many times.

  startup.py --runs 15 --out FILE [--template FILE] --agent LABEL='CMD ...' [--agent ...]

For every run, each agent is started in turn (the order rotates from run to run) against a
loopback listener of its own that only notes when the first bytes of a request arrive; the agent
is then stopped by its process id. @PORT@ and @CONFIG@ in CMD are replaced as longrun.py does.
At that moment the agent waits for its answer, so the run time of its threads (schedstat) is
the CPU it spent from exec to the request. Wall times on a loaded machine spread widely: the
ratio is taken run by run, between agents started one right after the other, and the median
of those ratios is quoted.
"""
import argparse
import json
import os
import shlex
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

import perfkit



def cpu_ns(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError):
            pass
    return total


def minor_faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return int(text[text.rindex(")") + 2:].split()[7])  # field 10, minflt


def one_start(argv_template, template, work):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(10)
    port = str(listener.getsockname()[1])
    argv = perfkit.command_line(argv_template, port, template, work)
    arrived = {}

    def accept():
        try:
            conn, _ = listener.accept()
            conn.settimeout(10)
            if conn.recv(1):
                arrived["t"] = time.monotonic()
                arrived["cpu_ns"] = cpu_ns(agent.pid)
                arrived["faults"] = minor_faults(agent.pid)
            arrived["conn"] = conn
        except OSError:
            pass

    t0 = time.monotonic()
    agent = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waiter = threading.Thread(target=accept)
    waiter.start()
    waiter.join(15)
    agent.send_signal(signal.SIGTERM)
    try:
        agent.wait(10)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait(5)
    if "conn" in arrived:
        arrived["conn"].close()
    listener.close()
    if "t" not in arrived:
        raise SystemExit(f"no request from {argv[0]}")
    return {"wall_ms": (arrived["t"] - t0) * 1000, "cpu_ms": arrived["cpu_ns"] / 1e6,
            "page_faults": arrived["faults"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--template")
    ap.add_argument("--out", required=True)
    ap.add_argument("--agent", action="append", required=True, help="LABEL=CMD")
    a = ap.parse_args()
    agents = []
    for entry in a.agent:
        label, _, cmd = entry.partition("=")
        agents.append((label, shlex.split(cmd)))
    results = {label: [] for label, _ in agents}
    with tempfile.TemporaryDirectory(prefix="orvo_startup_") as work:
        for _ in range(2):  # warm-up: page cache, dynamic linker cache
            for label, argv in agents:
                one_start(argv, a.template, work)
        for run in range(a.runs):
            order = agents[run % len(agents):] + agents[:run % len(agents)]
            for label, argv in order:
                results[label].append(one_start(argv, a.template, work))
    summary = {}
    for label, runs in results.items():
        summary[label] = {k: statistics.median(r[k] for r in runs) for k in ("wall_ms", "cpu_ms", "page_faults")}
    first = agents[0][0]
    for label, _ in agents[1:]:
        for k in ("wall_ms", "cpu_ms"):
            ratios = [x[k] / y[k] for x, y in zip(results[first], results[label]) if y[k]]
            summary[f"{first}/{label}"] = summary.get(f"{first}/{label}", {})
            summary[f"{first}/{label}"][k] = statistics.median(ratios)
    with open(a.out, "w") as f:
        json.dump({"runs": a.runs, "summary": summary, "results": results}, f, indent=1)
    for label, s in summary.items():
        line = f"{label}: exec to first request {s['wall_ms']:.2f} ms, CPU {s['cpu_ms']:.2f} ms"
        if "/" in label:
            line = f"{label}: exec to first request {s['wall_ms']:.2f}x, CPU {s['cpu_ms']:.2f}x"
        elif "page_faults" in s:
            line += f", {s['page_faults']:.0f} page faults"
        print(line + f" (median of {a.runs} runs)")


if __name__ == "__main__":
    main()
