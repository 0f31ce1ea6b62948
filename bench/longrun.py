#!/usr/bin/env python3
"""Several pushing agents side by side for many minutes, each against its own loopback fake
server: memory over time (is it growing?), CPU per request, and wake-ups between timer ticks.

  longrun.py --perf-dir DIR --minutes 10 --out OUT --agent LABEL='CMD ...' [--agent ...]
             [--template FILE] [--sample 30] [--from-minute 2]

In each CMD, @PORT@ is the agent's fake server port and @CONFIG@ the template rendered for it
(as measure_agent.sh renders it: @SCHEME@ @PORT@ @KEY@ @DIR@). The agents start together and are
sampled every --sample seconds: VmRSS, Pss, Pss_Anon, VmHWM and threads (smaps_rollup), the run
time of every thread (schedstat), the voluntary context switches of every thread
(/proc/PID/task/*/status) and the requests their server answered, by kind.

Wake-ups. A voluntary switch is a thread going to sleep; each sleep ends in a wake-up. An agent
that sleeps only until its next timer tick and, within a push, until its answer arrives, makes
at most ticks + requests voluntary switches. Ticks are counted from the requests: one wake-up
per network or metrics push, the heartbeat going out in the same wake-up as a network push
(pushfloor agent -m sends it there; our agent lets a timer wait up to 50 ms for another, so
its heartbeat every 2 s joins the network push every second). A metrics push of ours that
finds no network push within 50 ms is a wake-up of its own; it is counted as one here too.
"extra" is what the switches exceed that bound by: wake-ups that are neither a tick nor an
answer.

Writes OUT/longrun-LABEL.json for every agent and prints one summary line each.
"""
import argparse
import json
import os
import shlex
import signal
import subprocess
import tempfile
import time
import urllib.request

import perfkit



def read(path):
    with open(path, "rb") as f:
        return f.read().decode("ascii", "replace")


def sample(pid):
    s = {"t": time.monotonic(), "ns": 0, "vol": 0, "invol": 0, "threads": 0}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            s["ns"] += int(read(f"/proc/{pid}/task/{tid}/schedstat").split()[0])
            for line in read(f"/proc/{pid}/task/{tid}/status").splitlines():
                if line.startswith("voluntary_ctxt_switches:"):
                    s["vol"] += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    s["invol"] += int(line.split()[1])
            s["threads"] += 1
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended between the listing and the read
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith(("VmRSS:", "VmHWM:")):
            key, value = line.split(":", 1)
            s[key] = int(value.split()[0])
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines()[1:]:
        key, _, value = line.partition(":")
        if key in ("Pss", "Pss_Anon", "Pss_File", "Anonymous"):
            s[key] = int(value.split()[0])
    return s


def rss_by_file(pid, top=15):
    """Resident kB per mapped file (shared libraries, the binary) and anonymous areas, largest first."""
    rss, name = {}, None
    for line in read(f"/proc/{pid}/smaps").splitlines():
        head = line.split()
        if head and "-" in head[0] and not head[0].endswith(":"):
            name = head[5] if len(head) > 5 else "[anonymous]"
        elif head and head[0] == "Rss:":
            rss[name] = rss.get(name, 0) + int(head[1])
    return dict(sorted(rss.items(), key=lambda kv: -kv[1])[:top])


def stats(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__stats", timeout=5) as r:
        return json.load(r)


def stop(proc, grace=10):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def ticks_of(label_kinds):
    return label_kinds.get("metrics", 0) + label_kinds.get("network", 0)


def summarize(label, series, kinds0, kinds1):
    a, b = series[0], series[-1]
    requests = b["requests"] - a["requests"]
    kinds = {k: v - kinds0.get(k, 0) for k, v in kinds1.items() if v - kinds0.get(k, 0)}
    ticks = ticks_of(kinds)
    vol = b["vol"] - a["vol"]
    out = {
        "label": label,
        "window_s": b["t"] - a["t"],
        "from": {k: a[k] for k in ("VmRSS", "Pss", "Pss_Anon", "VmHWM")},
        "to": {k: b[k] for k in ("VmRSS", "Pss", "Pss_Anon", "VmHWM")},
        "growth_kb": {k: b[k] - a[k] for k in ("VmRSS", "Pss", "Pss_Anon")},
        "requests": requests,
        "by_kind": kinds,
        "ticks": ticks,
        "voluntary_switches": vol,
        "involuntary_switches": b["invol"] - a["invol"],
        "extra_wakeups": vol - ticks - requests,
        "cpu_us_per_request": (b["ns"] - a["ns"]) / 1000 / requests if requests else None,
        "cpu_ms_per_s": (b["ns"] - a["ns"]) / 1e6 / (b["t"] - a["t"]),
        "threads": b["threads"],
    }
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--perf-dir", required=True, help="folder of fake_server.py")
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--from-minute", type=float, default=2)
    ap.add_argument("--sample", type=float, default=30)
    ap.add_argument("--template")
    ap.add_argument("--out", default="results")
    ap.add_argument("--agent", action="append", required=True, help="LABEL=CMD")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvo_longrun_")
    runs = []
    try:
        for entry in a.agent:
            label, _, cmd = entry.partition("=")
            d = os.path.join(work, label)
            os.makedirs(d)
            server, port = perfkit.start_fake_server(a.perf_dir, d, a.minutes * 60 + 120)
            argv = perfkit.command_line(shlex.split(cmd), port, a.template, d)
            log = open(os.path.join(a.out, f"longrun-{label}.log"), "w")
            agent = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
            runs.append({"label": label, "server": server, "agent": agent, "port": int(port), "series": [],
                         "kinds": []})
        start = time.monotonic()
        end = start + a.minutes * 60
        next_sample = start
        while True:
            now = time.monotonic()
            if now >= next_sample:
                for r in runs:
                    if r["agent"].poll() is not None:
                        raise SystemExit(f"{r['label']} exited with {r['agent'].returncode}")
                    s = sample(r["agent"].pid)
                    st = stats(r["port"])
                    s["minute"] = (s["t"] - start) / 60
                    s["requests"] = st["requests"]
                    r["series"].append(s)
                    r["kinds"].append(st["by_kind"])
                next_sample += a.sample
            if now >= end:
                break
            time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
        for r in runs:
            i0 = next(i for i, s in enumerate(r["series"]) if s["minute"] >= a.from_minute - 1e-6)
            summary = summarize(r["label"], r["series"][i0:], r["kinds"][i0], r["kinds"][-1])
            summary["from_minute"] = r["series"][i0]["minute"]
            summary["to_minute"] = r["series"][-1]["minute"]
            res = {"summary": summary, "series": r["series"], "cmd": r["agent"].args,
                   "rss_by_file_kb": rss_by_file(r["agent"].pid)}
            with open(os.path.join(a.out, f"longrun-{r['label']}.json"), "w") as f:
                json.dump(res, f, indent=1)
            g = summary["growth_kb"]
            print(f"{r['label']}: minute {summary['from_minute']:.1f} -> {summary['to_minute']:.1f}: "
                  f"RSS {summary['from']['VmRSS']} -> {summary['to']['VmRSS']} kB ({g['VmRSS']:+d}), "
                  f"Pss_Anon {summary['from']['Pss_Anon']} -> {summary['to']['Pss_Anon']} kB ({g['Pss_Anon']:+d}); "
                  f"{summary['requests']} requests, {summary['ticks']} ticks, "
                  f"{summary['voluntary_switches']} voluntary switches ({summary['extra_wakeups']:+d} beyond "
                  f"ticks + requests); CPU {summary['cpu_us_per_request']:.0f} us per request")
    finally:
        for r in runs:
            stop(r["agent"])
            stop(r["server"])
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
