#!/usr/bin/python3
"""The Windows agent, run whole under Wine against a loopback server of its own.

usage: windows_agent_run.py AGENT_EXE

Starts a server on 127.0.0.1 that answers every request with a sealed "{}", writes a
configuration with the envelope on, runs AGENT_EXE under Wine, and checks what arrives: the
start-up exchanges in order, sealed bodies that open with the key, the host identity the
Windows system reader gives, metrics and network pushes and heartbeats. Then it asks the agent
to stop with Ctrl+C, as a console sends it, and checks that it ends cleanly. Exit status 0 when
every check held; each failed check is printed.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from envelope_peer import b64url, derive_key, url_b64decode  # noqa: E402
from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

KEY_TEXT = "x1nBjdsGs5zDvn8Z2c5H2CqjFRb9iqZx9Qnp6QxGwZU"  # 43 characters: AES-256
TOKEN = "windows-run-token"
WINE = "/usr/lib/wine/wine64"


def open_envelope(key: bytes, body: bytes) -> dict:
    envelope = json.loads(body)
    if envelope.get("v") != "v1":
        raise ValueError("envelope version " + repr(envelope.get("v")))
    nonce = url_b64decode(envelope["n"].encode() + b"=" * (-len(envelope["n"]) % 4), True)
    sealed = url_b64decode(envelope["c"].encode() + b"=" * (-len(envelope["c"]) % 4), True)
    return json.loads(AESGCM(key).decrypt(nonce, sealed, None))


def seal(key: bytes, plain: bytes) -> bytes:
    nonce = os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, plain, None)
    return json.dumps({"c": b64url(sealed), "n": b64url(nonce), "v": "v1"}).encode()


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # (method, path, headers, opened body or error text)

    def add(self, entry):
        with self.lock:
            self.requests.append(entry)

    def snapshot(self):
        with self.lock:
            return list(self.requests)


def make_handler(recorder: Recorder, key: bytes):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            try:
                opened = open_envelope(key, body) if body else None
            except Exception as error:  # a body that does not open is a finding, not a crash
                opened = "cannot open: %s" % error
            recorder.add((self.command, self.path, dict(self.headers), opened))
            reply = seal(key, b"{}")
            self.send_response(200)
            self.send_header("Content-Type", "application/orvo-agent+encrypted")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = answer
        do_POST = answer

    return Handler


def wine_path(path: str) -> str:
    return "Z:" + path.replace("/", "\\")


def main() -> int:
    agent = os.path.abspath(sys.argv[1])
    key = derive_key(KEY_TEXT)
    recorder = Recorder()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(recorder, key))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    with tempfile.TemporaryDirectory(prefix="orvo-windows-run-") as scratch:
        config = os.path.join(scratch, "config.yaml")
        with open(config, "w") as out:
            out.write(
                "server_url: http://127.0.0.1:%d/\n"
                "agent_token: %s\n"
                "payload_key: %s\n"
                "interval_sec: 15\n"
                "network_interval_sec: 1\n"
                "heartbeat_interval_sec: 1\n"
                "agent_scp_dir: %s\n"
                % (server.server_port, TOKEN, KEY_TEXT, wine_path(os.path.join(scratch, "scp")))
            )
        err_path = os.path.join(scratch, "agent.err")
        with open(err_path, "wb") as err:
            child = subprocess.Popen(
                [WINE, agent, "-config", wine_path(config)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and child.poll() is None:
                pushes = [r for r in recorder.snapshot() if r[1].endswith("/agent/push")]
                kinds = {("heartbeat" if isinstance(r[3], dict) and r[3].get("push_kind")
                          else "other") for r in pushes}
                if len(pushes) >= 4 and kinds == {"heartbeat", "other"}:
                    break
                time.sleep(0.2)
            # Ctrl+C, as the console gives it: Wine turns the signal into the console event.
            if child.poll() is None:
                child.send_signal(signal.SIGINT)
            try:
                status = child.wait(timeout=20)
            except subprocess.TimeoutExpired:
                child.kill()
                status = child.wait()
                failures.append("the agent did not end within 20 s of Ctrl+C")
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        server.shutdown()
        with open(err_path, "rb") as err:
            log = err.read().decode("utf-8", "replace")

    requests = recorder.snapshot()
    paths = [r[1] for r in requests]
    check(paths[:3] == ["/api/monitoring/agent/config", "/api/monitoring/agent/scripts-sync",
                        "/api/monitoring/agent/push"],
          "start-up exchanges in order: %r" % paths[:3])
    for method, path, headers, opened in requests:
        check(headers.get("X-Orvo-Agent-Token") == TOKEN, "%s %s: token header" % (method, path))
        check(headers.get("X-Orvo-Payload-Enc") == "v1", "%s %s: envelope header" % (method, path))
        check(not isinstance(opened, str), "%s %s: %s" % (method, path, opened))
    bodies = [r[3] for r in requests if r[1].endswith("/agent/push") and isinstance(r[3], dict)]
    metrics = [b for b in bodies if any(m["key"] == "cpu.cores" for m in b.get("metrics", []))]
    heartbeats = [b for b in bodies if b.get("push_kind") == "heartbeat"]
    network = [b for b in bodies if b.get("metrics")
               and all(m["key"].startswith("net.") for m in b["metrics"])]
    check(bool(metrics), "a metrics push arrived")
    check(bool(heartbeats), "a heartbeat arrived")
    check(bool(network), "a network push arrived")
    if metrics:
        first = metrics[0]
        keys = [m["key"] for m in first["metrics"]]
        check(first.get("os_family", "").startswith("Microsoft "),
              "os_family names the Windows product: %r" % first.get("os_family"))
        check(len(first.get("os_version", "").split(".")) == 3,
              "os_version is MAJOR.MINOR.BUILD: %r" % first.get("os_version"))
        check(first.get("arch") == "amd64", "arch: %r" % first.get("arch"))
        check(not any(k.startswith("cpu.load") for k in keys), "no load averages on Windows")
        for wanted in ("cpu.cores", "mem.total_bytes", "disk.total_bytes",
                       "system.uptime_seconds", "system.processes"):
            check(wanted in keys, "the metrics push has %s: %r" % (wanted, keys))
    inventory = [r[3] for r in requests if r[1].endswith("/scripts-sync")]
    check(bool(inventory) and isinstance(inventory[0], dict)
          and inventory[0].get("scripts") == [], "the inventory of the empty managed directory")
    check(status == 0, "exit status after Ctrl+C: %r" % status)
    check(log.rstrip("\n").endswith("shutdown"), "the last log line is shutdown")
    check("\r\n" not in log, "log lines end in \\n")

    for failure in failures:
        print("FAILED: " + failure)
    print("%d requests, %d pushes (%d metrics, %d network, %d heartbeats)"
          % (len(requests), len(bodies), len(metrics), len(network), len(heartbeats)))
    if failures:
        print("agent's standard error:\n" + log)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
