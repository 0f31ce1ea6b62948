#!/usr/bin/env python3
"""User-space instructions per request of a pushing agent, counted by callgrind, which counts
the same on a loaded machine as on an idle one.

  instructions.py --perf-dir DIR --label NAME --short 30 --long 90 [--template FILE] [--out OUT] -- CMD ...

Runs CMD under valgrind --tool=callgrind twice against a loopback fake server, for --short and
for --long seconds, and divides the difference in instructions by the difference in requests,
so that start-up and shutdown cancel out. @PORT@ and @CONFIG@ in CMD are replaced as
longrun.py does. Writes OUT/instructions-NAME.json and prints one line.
"""
import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import perfkit



def run(perf_dir, template, cmd, seconds, parent):
    work = tempfile.mkdtemp(dir=parent)
    server, port = perfkit.start_fake_server(perf_dir, work, seconds + 120)
    try:
        argv = perfkit.command_line(cmd, port, template, work)
        out = os.path.join(work, "callgrind.out")
        agent = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        agent.send_signal(signal.SIGTERM)  # valgrind hands it to the program, which ends cleanly
        agent.wait(60)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats", timeout=5) as r:
            requests = json.load(r)["requests"]
        total = None
        for line in open(out):
            m = re.match(r"(?:summary|totals):\s+(\d+)", line)
            if m:
                total = int(m.group(1))
        os.remove(out)
        return total, requests
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(10)


def main():
    if "--" not in sys.argv:
        sys.exit(__doc__)
    i = sys.argv.index("--")
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--perf-dir", required=True)
    ap.add_argument("--label", required=True)
    ap.add_argument("--short", type=float, default=30)
    ap.add_argument("--long", type=float, default=90)
    ap.add_argument("--template")
    ap.add_argument("--out", default="results")
    a = ap.parse_args(sys.argv[1:i])
    cmd = sys.argv[i + 1:]
    if len(cmd) == 1:
        cmd = shlex.split(cmd[0])
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="orvo_instr_") as work:
        short = run(a.perf_dir, a.template, cmd, a.short, work)
        long = run(a.perf_dir, a.template, cmd, a.long, work)
    per_request = (long[0] - short[0]) / (long[1] - short[1])
    res = {"label": a.label, "short": {"seconds": a.short, "instructions": short[0], "requests": short[1]},
           "long": {"seconds": a.long, "instructions": long[0], "requests": long[1]},
           "instructions_per_request": per_request}
    with open(os.path.join(a.out, f"instructions-{a.label}.json"), "w") as f:
        json.dump(res, f, indent=1)
    print(f"{a.label}: {per_request:,.0f} user-space instructions per request "
          f"({short[1]} and {long[1]} requests in {a.short:.0f} and {a.long:.0f} s)")


if __name__ == "__main__":
    main()
