#!/usr/bin/env python3
"""Per-thread CPU and wake-ups of a running process over a window, beside the requests a loopback
fake server (fake_server.py) answered in the same window.

  threadwatch.py PID --window S [--server-port N] [--json FILE] [--label NAME]

For every thread of PID (/proc/PID/task/*): user and system ticks (stat), run time in ns
(schedstat), and voluntary and involuntary context switches (status). A voluntary switch is the
thread going to sleep; each sleep ends in a wake-up, so the voluntary switches of all threads over
the window count the wake-ups. The memory of the process (VmRSS, Pss, Pss_Anon) is read at the end.
"""
import argparse
import json
import os
import sys
import time
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("ascii", "replace")


def thread_sample(pid, tid):
    base = f"/proc/{pid}/task/{tid}"
    stat = read(f"{base}/stat")
    rest = stat[stat.rindex(")") + 2:].split()
    status = dict(line.split(":", 1) for line in read(f"{base}/status").splitlines() if ":" in line)
    return {
        "comm": stat[stat.index("(") + 1:stat.rindex(")")],
        "utime": int(rest[11]), "stime": int(rest[12]),
        "ns": int(read(f"{base}/schedstat").split()[0]),
        "vol": int(status["voluntary_ctxt_switches"]),
        "invol": int(status["nonvoluntary_ctxt_switches"]),
    }


def sample(pid):
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads[tid] = thread_sample(pid, tid)
        except (OSError, KeyError, ValueError):
            pass
    return time.monotonic(), threads


def memory(pid):
    out = {}
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith(("VmRSS:", "VmHWM:", "Threads:")):
            k, v = line.split(":", 1)
            out[k] = int(v.split()[0])
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines()[1:]:
        k, _, v = line.partition(":")
        if k in ("Pss", "Pss_Anon", "Pss_File", "Rss", "Anonymous"):
            out[k] = int(v.split()[0])
    return out


def server_requests(port):
    if not port:
        return None
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats", timeout=3) as r:
        return json.load(r)["requests"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pid", type=int)
    ap.add_argument("--window", type=float, default=60)
    ap.add_argument("--server-port", type=int)
    ap.add_argument("--json")
    ap.add_argument("--label", default="")
    a = ap.parse_args()
    r0 = server_requests(a.server_port)
    t0, s0 = sample(a.pid)
    time.sleep(a.window)
    t1, s1 = sample(a.pid)
    r1 = server_requests(a.server_port)
    per_thread = []
    for tid, end in sorted(s1.items(), key=lambda kv: int(kv[0])):
        start = s0.get(tid, {"utime": 0, "stime": 0, "ns": 0, "vol": 0, "invol": 0})
        per_thread.append({"tid": int(tid), "comm": end["comm"], "new": tid not in s0,
                           **{k: end[k] - start[k] for k in ("utime", "stime", "ns", "vol", "invol")}})
    total = {k: sum(t[k] for t in per_thread) for k in ("utime", "stime", "ns", "vol", "invol")}
    res = {"label": a.label, "pid": a.pid, "window_s": t1 - t0, "threads": per_thread, "total": total,
           "user_ms": 1000 * total["utime"] / CLK_TCK, "sys_ms": 1000 * total["stime"] / CLK_TCK,
           "memory_end": memory(a.pid)}
    if r0 is not None and r1 is not None:
        res["requests"] = r1 - r0
        if res["requests"]:
            res["wakeups_per_request"] = total["vol"] / res["requests"]
            res["cpu_us_per_request"] = total["ns"] / 1000 / res["requests"]
    line = (f"{a.label or a.pid}: {total['vol']} voluntary switches ({total['invol']} involuntary) in "
            f"{res['window_s']:.1f} s over {len(per_thread)} threads; user {res['user_ms']:.0f} ms, "
            f"sys {res['sys_ms']:.0f} ms")
    if res.get("requests"):
        line += f"; {res['requests']} requests, {res['wakeups_per_request']:.2f} wake-ups per request"
    print(line)
    for t in per_thread:
        print(f"   tid {t['tid']} {t['comm']}: vol {t['vol']}, invol {t['invol']}, {t['ns'] / 1e6:.1f} ms")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(res, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
