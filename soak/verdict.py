"""The soak run's pass criteria and its per-minute table, from the figures the run collected.

A run is a dict (the same one written as JSON):
  rows: one per sample, {"minute", "fds", "threads", "rss_kib", "anon_kib", "children",
        "zombies_seen", "requests": {kind: count in the minute}, "failed": failures so far}
  settle_minute, rss_tolerance_kib, anon_tolerance_kib
  zombies_remained: zombies still there when looked at again
  server: {"counts", "problem_count", "problems", "unacknowledged", "acknowledged",
           "cycles", "incomplete_cycles"}
  log: {"succeeded", "failed", "failed_at_stop", "failure_texts", "failure_texts_at_stop",
        "unknown"}
  stop: {"exit_code", "seconds", "last_message"} and ran_to_end
"""

# Exchanges the agent logs on success, checked one for one against the server's counts.
LOGGED_KINDS = ("metrics", "network", "deploy-ack", "scripts-sync")
# The text a stop leaves on an exchange it abandons.
CANCELLED = "context canceled"

TABLE_COLUMNS = (
    ("minute", "min"), ("fds", "fds"), ("threads", "threads"), ("rss_kib", "RSS KiB"),
    ("anon_kib", "anon KiB"), ("children", "children"), ("zombies_seen", "zombies"),
)
TABLE_KINDS = ("metrics", "network", "heartbeat", "deploy-ack", "scripts", "probes",
               "probe-http", "probe-tcp", "scripts-sync")


def _criterion(name, ok, detail):
    return {"name": name, "ok": bool(ok), "detail": detail}


def _settled(run):
    return [row for row in run["rows"] if row["minute"] >= run["settle_minute"]]


def _exactly_flat(run, field, label):
    rows = _settled(run)
    values = [row[field] for row in rows]
    if not values:
        return _criterion(f"{label} flat", False, "no sample after the settling time")
    return _criterion(f"{label} flat", len(set(values)) == 1,
                      f"{min(values)}..{max(values)} from minute {rows[0]['minute']}")


def _bounded_growth(run, field, tolerance, label):
    rows = _settled(run)
    if not rows:
        return _criterion(f"{label} flat", False, "no sample after the settling time")
    start = rows[0][field]
    growth = max(row[field] for row in rows) - start
    return _criterion(f"{label} flat", growth <= tolerance,
                      f"{start} KiB at minute {rows[0]['minute']}, highest +{growth} KiB "
                      f"(tolerance {tolerance} KiB)")


def _nothing_lost(run):
    counts = run["server"]["counts"]
    log = run["log"]
    gaps = []
    for kind in LOGGED_KINDS:
        logged = log["succeeded"].get(kind, 0)
        # A stop may abandon one exchange after the server has already answered it.
        abandoned = log["failed_at_stop"].get(kind, 0)
        if not 0 <= counts.get(kind, 0) - logged <= abandoned:
            gaps.append(f"{kind}: server {counts.get(kind, 0)}, agent logged {logged}")
    cycles = run["server"]["cycles"]
    for kind in ("deploy-ack", "scripts", "probes"):
        allowed = sum(log["failed_at_stop"].values())
        if not cycles - allowed <= counts.get(kind, 0) <= cycles:
            gaps.append(f"{kind}: {counts.get(kind, 0)} pushes for {cycles} metrics cycles")
    if counts.get("heartbeat", 0) == 0:
        gaps.append("no heartbeat reached the server")
    detail = "; ".join(gaps) if gaps else (
        ", ".join(f"{kind} {counts.get(kind, 0)}" for kind in LOGGED_KINDS + ("heartbeat",)))
    return _criterion("no request lost", not gaps, detail)


def _deployments_acknowledged(run):
    server = run["server"]
    stopped_mid_cycle = sum(run["log"]["failed_at_stop"].values()) > 0
    left = server["unacknowledged"]
    ok = not left or (stopped_mid_cycle and len(left) <= 2)
    return _criterion("every deployment acknowledged", ok,
                      f"{server['acknowledged']} acknowledged, {len(left)} not: {left[:10]}")


def _stop(run):
    stop = run["stop"]
    abandoned = run["log"]["failure_texts_at_stop"]
    ok = (stop["exit_code"] == 0 and stop["last_message"] == "shutdown"
          and all(CANCELLED in text for text in abandoned))
    return _criterion("SIGTERM ends with \"shutdown\" and exit 0", ok,
                      f"exit {stop['exit_code']} after {stop['seconds']:.2f} s, "
                      f"last line {stop['last_message']!r}, {len(abandoned)} exchange(s) abandoned")


def judge(run):
    """Every criterion with its outcome and the figures behind it."""
    log = run["log"]
    server = run["server"]
    zombies = run["zombies_remained"]
    return [
        _criterion("agent ran to the end", run["ran_to_end"],
                   "ran the whole time" if run["ran_to_end"] else "the agent exited early"),
        _exactly_flat(run, "fds", "descriptors"),
        _exactly_flat(run, "threads", "threads"),
        _bounded_growth(run, "rss_kib", run["rss_tolerance_kib"], "RSS"),
        _bounded_growth(run, "anon_kib", run["anon_tolerance_kib"], "anonymous memory"),
        _criterion("no zombie remained", not zombies,
                   f"{len(zombies)} remained {zombies[:5]}; "
                   f"{sum(row['zombies_seen'] for row in run['rows'])} seen in passing"),
        _criterion("no exchange failed", sum(log["failed"].values()) == 0,
                   "; ".join(log["failure_texts"][:5]) or "none in the agent's log"),
        _nothing_lost(run),
        _deployments_acknowledged(run),
        _criterion("every result checked out at the server", server["problem_count"] == 0,
                   "; ".join(server["problems"][:5]) or f"{server['cycles']} cycles checked"),
        _criterion("no unexpected log line", not log["unknown"],
                   "; ".join(log["unknown"][:5]) or "none"),
        _stop(run),
    ]


def markdown(run, criteria):
    head = [label for _, label in TABLE_COLUMNS] + list(TABLE_KINDS) + ["failed"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in run["rows"]:
        cells = [str(row[field]) for field, _ in TABLE_COLUMNS]
        cells += [str(row["requests"].get(kind, 0)) for kind in TABLE_KINDS]
        cells.append(str(row["failed"]))
        lines.append("| " + " | ".join(cells) + " |")
    counts = run["server"]["counts"]
    lines.append("")
    lines.append("Requests are those the server received in the minute before the sample. Totals: "
                 + ", ".join(f"{kind} {count}" for kind, count in counts.items() if count)
                 + f"; the agent's API exchanges used {run['server'].get('api_connections', '?')} "
                 "connection(s).")
    lines.append("")
    for criterion in criteria:
        mark = "pass" if criterion["ok"] else "FAIL"
        lines.append(f"- {mark}: {criterion['name']} ({criterion['detail']})")
    return "\n".join(lines) + "\n"
