#!/usr/bin/env python3
"""The figures table of one scripts/perf.sh run: the agent beside the floor, the ratios, and
whether each target is met. Reads the raw results of OUT and prints Markdown.

  figures.py OUT

Whole-process figures are medians over the passes (OUT/pass-*/agent-{orvo,floor}.json, written
by measure_agent.sh); memory growth and wake-ups come from OUT/longrun-*.json, instructions from
OUT/instructions-*.json, throughput from OUT/throughput-*.json (wholeproc.py) and the pieces from
OUT/bench.json (Google Benchmark).
"""
import glob
import json
import os
import re
import statistics
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def get(d, path):
    for part in path.split("."):
        if not isinstance(d, dict) or part not in d:
            return None
        d = d[part]
    return d


def median_of(runs, path):
    values = [get(r, path) for r in runs]
    values = [v for v in values if isinstance(v, (int, float))]
    return statistics.median(values) if values else None


def fmt(value, digits=0):
    if value is None:
        return "-"
    return f"{value:,.{digits}f}"


def verdict(ok):
    if ok is None:
        return "-"
    return "met" if ok else "**missed**"


def main(out):
    machine = open(os.path.join(out, "machine.txt")).read().strip() if os.path.exists(
        os.path.join(out, "machine.txt")) else ""
    passes = sorted(glob.glob(os.path.join(out, "pass-*")))
    ours = [x for x in (load(os.path.join(p, "agent-orvo.json")) for p in passes) if x]
    floor = [x for x in (load(os.path.join(p, "agent-floor.json")) for p in passes) if x]
    print("## Run\n")
    print("```\n" + machine + "\n```\n")
    print(f"Whole-process figures: median of {len(ours)} passes of {fmt(median_of(ours, 'window_s'))} s "
          f"each (agent) and {len(floor)} (floor).\n")

    rows = []

    def ratio_row(name, path, target=None, digits=0):
        a, b = median_of(ours, path), median_of(floor, path)
        r = a / b if a is not None and b else None
        ok = None if target is None or r is None else r <= target
        rows.append((name, fmt(a, digits), fmt(b, digits), f"{r:.2f}x" if r else "-",
                     f"<= {target}x" if target else "", verdict(ok)))
        return a, b

    ratio_row("CPU per request, us (schedstat)", "cpu_us_per_request_ns", 1.1)
    ratio_row("CPU, ms per s", "cpu_ms_per_s", None, 3)
    ratio_row("requests in the window", "requests")
    ratio_row("RSS, kB", "mem_end.rss_kb", 1.2)
    ratio_row("Pss, kB", "mem_end.pss_kb")
    a, b = median_of(ours, "mem_end.pss_anon_kb"), median_of(floor, "mem_end.pss_anon_kb")
    rows.append(("Pss_Anon (private), kB", fmt(a), fmt(b), f"{a - b:+,.0f} kB" if a and b else "-",
                 "<= floor + 1536 kB", verdict(a - b <= 1536 if a and b else None)))
    ratio_row("threads", "mem_end.threads")
    ratio_row("exec to first request, ms", "startup_to_first_request_ms", 1.2, 1)

    startup = get(load(os.path.join(out, "startup.json")), "summary")
    if startup and "orvo/floor" in startup:
        for key, name in (("wall_ms", "exec to first request, ms"), ("cpu_ms", "CPU from exec to first request, ms")):
            r = startup["orvo/floor"][key]
            rows.append((f"{name} (median of many starts)", fmt(startup["orvo"][key], 2),
                         fmt(startup["floor"][key], 2), f"{r:.2f}x",
                         "<= 1.2x" if key == "wall_ms" else "",
                         verdict(r <= 1.2) if key == "wall_ms" else ""))

    long_ours = get(load(os.path.join(out, "longrun-orvo.json")), "summary")
    long_floor = get(load(os.path.join(out, "longrun-floor.json")), "summary")
    if long_ours and long_floor:
        m0, m1 = long_ours["from_minute"], long_ours["to_minute"]
        for key, name in (("VmRSS", "RSS"), ("Pss_Anon", "Pss_Anon")):
            rows.append((f"{name} growth, minute {m0:.0f} to {m1:.0f}, kB",
                         f"{long_ours['from'][key]:,} -> {long_ours['to'][key]:,} ({long_ours['growth_kb'][key]:+,})",
                         f"{long_floor['from'][key]:,} -> {long_floor['to'][key]:,} ({long_floor['growth_kb'][key]:+,})",
                         "", "not growing", verdict(long_ours["growth_kb"][key] <= 0)))
        rss_ratio = long_ours["to"]["VmRSS"] / long_floor["to"]["VmRSS"]
        rows.append((f"RSS at minute {m1:.0f}, kB", f"{long_ours['to']['VmRSS']:,}",
                     f"{long_floor['to']['VmRSS']:,}", f"{rss_ratio:.2f}x", "<= 1.2x",
                     verdict(rss_ratio <= 1.2)))
        anon = long_ours["to"]["Pss_Anon"] - long_floor["to"]["Pss_Anon"]
        rows.append((f"Pss_Anon at minute {m1:.0f}, kB", f"{long_ours['to']['Pss_Anon']:,}",
                     f"{long_floor['to']['Pss_Anon']:,}", f"{anon:+,} kB", "<= floor + 1536 kB",
                     verdict(anon <= 1536)))
        rows.append((f"CPU per request, minute {m0:.0f} to {m1:.0f}, us",
                     fmt(long_ours["cpu_us_per_request"]), fmt(long_floor["cpu_us_per_request"]),
                     f"{long_ours['cpu_us_per_request'] / long_floor['cpu_us_per_request']:.2f}x", "<= 1.15x",
                     verdict(long_ours["cpu_us_per_request"] / long_floor["cpu_us_per_request"] <= 1.15)))
        for s in (long_ours, long_floor):
            s["_wake"] = (f"{s['voluntary_switches']:,} for {s['ticks']:,} ticks + {s['requests']:,} requests "
                          f"({s['extra_wakeups']:+,})")
        rows.append(("voluntary switches, all threads (beyond ticks + requests)", long_ours["_wake"],
                     long_floor["_wake"], "", "none beyond", verdict(long_ours["extra_wakeups"] <= 0)))
        rows.append(("ticks per request", f"{long_ours['ticks'] / long_ours['requests']:.2f}",
                     f"{long_floor['ticks'] / long_floor['requests']:.2f}", "", "", ""))

    ins_ours = load(os.path.join(out, "instructions-orvo.json"))
    ins_floor = load(os.path.join(out, "instructions-floor.json"))
    if ins_ours and ins_floor:
        a, b = ins_ours["instructions_per_request"], ins_floor["instructions_per_request"]
        # Held to the floor's plus 5 %, without the allowance for the transport's multi interface
        # and the log line that the agent may spend on top (docs/performance.md measures those).
        rows.append(("user-space instructions per request (callgrind)", fmt(a), fmt(b), f"{a / b:.2f}x",
                     "<= 1.05x", verdict(a / b <= 1.05)))

    print("## The whole process beside the floor\n")
    print("| figure | agent | floor | ratio | target | |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")

    no_hb = [x for x in (load(os.path.join(p, "agent-orvo-no-heartbeat.json")) for p in passes) if x]
    if no_hb and ours:
        with_hb, without = median_of(ours, "cpu_ms_per_s"), median_of(no_hb, "cpu_ms_per_s")
        heartbeats = median_of(ours, "by_kind.heartbeat")
        window = median_of(ours, "wall_s")
        floor_cpu = median_of(floor, "cpu_ms_per_s")
        if with_hb and without and heartbeats and window:
            per_heartbeat = (with_hb - without) / (heartbeats / window) * 1000
            print("\n### The heartbeat's own wake-ups\n")
            print(f"Median of {len(no_hb)} passes.\n")
            print("| figure | agent, heartbeat every 2 s | agent, heartbeat off | floor |")
            print("|---|---|---|---|")
            print(f"| CPU, ms per s | {with_hb:.3f} | {without:.3f} | {fmt(floor_cpu, 3)} |")
            print(f"| CPU per request, us | {fmt(median_of(ours, 'cpu_us_per_request_ns'))} | "
                  f"{fmt(median_of(no_hb, 'cpu_us_per_request_ns'))} | "
                  f"{fmt(median_of(floor, 'cpu_us_per_request_ns'))} |")
            print(f"| requests by kind (pass 1) | {ours[0].get('by_kind')} | {no_hb[0].get('by_kind')} | "
                  f"{floor[0].get('by_kind') if floor else '-'} |")
            print(f"\nOne heartbeat costs the agent {per_heartbeat:,.0f} us of CPU "
                  "(the difference in CPU per second over the heartbeats per second).")
            logs = glob.glob(os.path.join(out, "pass-*", "agent-floor.log"))
            for path in logs[:1]:
                lines = [l.rstrip() for l in open(path) if "floor agent" in l or "pushes," in l]
                if lines:
                    print("\nThe floor agent's own account of one pass (CPU inside each kind of push):\n")
                    print("```\n" + "\n".join(lines) + "\n```")

    memfloor = os.path.join(out, "memfloor.txt")
    if os.path.exists(memfloor):
        by_kind = {}
        for line in open(memfloor):
            m = re.search(r"(libc\S*) VmRSS_kB=(\d+) Pss_kB=(\d+) Pss_Anon_kB=(\d+)", line)
            if m:
                by_kind.setdefault(m.group(1), []).append([int(x) for x in m.groups()[1:]])
        if by_kind:
            print("\n### Resident memory of the libraries alone (memfloor.c, median of 3)\n")
            print("| libraries | RSS, kB | Pss, kB | Pss_Anon, kB |")
            print("|---|---|---|---|")
            for name, runs in by_kind.items():
                cols = [statistics.median(r[i] for r in runs) for i in range(3)]
                print(f"| {name} | " + " | ".join(fmt(c) for c in cols) + " |")
    long_json = load(os.path.join(out, "longrun-orvo.json"))
    floor_json = load(os.path.join(out, "longrun-floor.json"))
    if long_json and floor_json and "rss_by_file_kb" in long_json:
        print("\n### Where the resident memory is, at the end of the long run (kB)\n")
        names = list(dict.fromkeys(list(long_json["rss_by_file_kb"]) + list(floor_json["rss_by_file_kb"])))
        print("| mapping | agent | floor |")
        print("|---|---|---|")
        for name in names:
            a = long_json["rss_by_file_kb"].get(name)
            b = floor_json["rss_by_file_kb"].get(name)
            print(f"| {os.path.basename(name)} | {fmt(a)} | {fmt(b)} |")

    tp = [("inventory SHA-256 of 1 GiB in 8 files", "throughput-sha256.json", "sha256sum"),
          ("decoding an 8 MiB deployment", "throughput-base64.json", "base64 -d")]
    tp_rows = []
    for name, file, tool in tp:
        d = load(os.path.join(out, file))
        if d:
            tp_rows.append(f"| {name} | {d['A']['cpu']['median']:.3f} (user {d['A']['user']['median']:.3f}, "
                           f"sys {d['A']['sys']['median']:.3f}) | {tool}: {d['B']['cpu']['median']:.3f} "
                           f"(user {d['B']['user']['median']:.3f}, sys {d['B']['sys']['median']:.3f}) | "
                           f"{d['ratio_A_over_B']['cpu']['median']:.2f}x | {d['runs']} |")
    if tp_rows:
        print("\n## Throughput against the command-line tools (whole-process CPU seconds, median)\n")
        print("| work | agent's code | tool | CPU ratio | runs |")
        print("|---|---|---|---|---|")
        print("\n".join(tp_rows))

    bench = load(os.path.join(out, "bench.json"))
    if bench:
        print("\n## The pieces, back to back (Google Benchmark, median of 3 repetitions)\n")
        print("| benchmark | CPU per iteration, us | throughput |")
        print("|---|---|---|")
        for b in bench["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            scale = {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
            rate = b.get("bytes_per_second")
            print(f"| {b['run_name']} | {b['cpu_time'] * scale:,.1f} | "
                  f"{f'{rate / 1e6:,.0f} MB/s' if rate else ''} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
