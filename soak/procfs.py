"""What /proc says about the agent: descriptors, threads, memory, and its child processes."""
import os


def _status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def _kib(text):
    # "1234 kB"
    return int(text.split()[0])


def figures(pid):
    """Descriptor count, thread count, resident and anonymous resident memory in KiB."""
    status = _status_fields(pid)
    return {
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
        "threads": int(status["Threads"]),
        "rss_kib": _kib(status["VmRSS"]),
        "anon_kib": _kib(status["RssAnon"]),
    }


def parse_stat(text):
    """(pid, state, parent pid, start time in clock ticks) from a /proc/PID/stat line. The
    command name sits in parentheses and may itself hold blanks and parentheses."""
    pid_text, _, rest = text.partition(" (")
    after_name = rest[rest.rindex(")") + 2:].split()
    # After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt,
    # majflt, cmajflt, utime, stime, cutime, cstime, priority, nice, num_threads,
    # itrealvalue, starttime.
    return int(pid_text), after_name[0], int(after_name[1]), int(after_name[19])


def children(parent_pid):
    """Every process whose parent is parent_pid, as (pid, state, start time) tuples. Processes
    that end while the list is read are skipped."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                pid, state, ppid, start = parse_stat(stat.read())
        except (OSError, ValueError, IndexError):
            continue
        if ppid == parent_pid:
            found.append((pid, state, start))
    return found
