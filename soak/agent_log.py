"""Counts the agent's log lines: exchanges that succeeded, exchanges that failed, and lines of
no known kind."""
import re

# "2026/12/14 11:22:17 message"
_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$")

# Message beginnings, matched from the start of the message, so "push error: " does not take
# "network push error: ".
SUCCEEDED = {
    "push ok: ": "metrics",
    "network push ok: ": "network",
    "deploy ack confirmed: ": "deploy-ack",
    "agent-scp sync ok: ": "scripts-sync",
    "scp deploy ok: ": "deployed-file",
}
FAILED = {
    "push error: ": "metrics",
    "network push error: ": "network",
    "heartbeat push error: ": "heartbeat",
    "push scripts error: ": "scripts",
    "push probes error: ": "probes",
    "deploy ack push error: ": "deploy-ack",
    "agent-scp sync: ": "scripts-sync",
    "agent-scp scan: ": "scripts-sync",
    "config fetch: ": "config",
    "scp deploy failed: ": "deployed-file",
    "agent-scp mkdir: ": "start-up",
}
EXPECTED = ("ORVO Agent ", "install_dir=", "scp_deploy: received ", "shutdown")


class LogTally:
    """Fed the log as it grows; lines after mark_stop() count apart, since a stop abandons an
    exchange in flight on purpose."""

    def __init__(self):
        self.succeeded = {}
        self.failed = {}
        self.failed_at_stop = {}
        self.failure_texts = []
        self.failure_texts_at_stop = []
        self.unknown = []
        self.last_message = None
        self.stopping = False
        self._partial = ""

    def mark_stop(self):
        self.stopping = True

    def feed(self, text):
        text = self._partial + text
        lines = text.split("\n")
        self._partial = lines.pop()
        for line in lines:
            self._line(line)

    def close(self):
        if self._partial:
            self._line(self._partial)
            self._partial = ""

    def summary(self):
        return {"succeeded": dict(self.succeeded), "failed": dict(self.failed),
                "failed_at_stop": dict(self.failed_at_stop),
                "failure_texts": self.failure_texts[:50],
                "failure_texts_at_stop": list(self.failure_texts_at_stop),
                "unknown": self.unknown[:50]}

    def _line(self, line):
        match = _LINE.match(line)
        if not match:
            self.unknown.append(line)
            return
        message = match.group(1)
        self.last_message = message
        for start, kind in SUCCEEDED.items():
            if message.startswith(start):
                self.succeeded[kind] = self.succeeded.get(kind, 0) + 1
                return
        for start, kind in FAILED.items():
            if message.startswith(start):
                counts, texts = ((self.failed_at_stop, self.failure_texts_at_stop) if self.stopping
                                 else (self.failed, self.failure_texts))
                counts[kind] = counts.get(kind, 0) + 1
                texts.append(message)
                return
        if not message.startswith(EXPECTED):
            self.unknown.append(line)
