"""The soak run's loopback server: the agent API (HTTPS or HTTP, keep-alive), the HTTP probe's
target on the same port, and a plain TCP port for the reachability probe. It counts every
request by kind, answers through the scenario and keeps every problem it sees."""
import http.server
import json
import socket
import ssl
import threading
import time
import urllib.parse

from soak import envelope
from soak.scenario import (KINDS, PROBE_HEADER, PROBE_TARGET_BODY_TEXT, PROBE_TARGET_PATH,
                           SEQ_HEADER, classify_push)

API_PREFIX = "/api/monitoring/agent/"
ENCRYPTED_TYPE = "application/orvo-agent+encrypted"
# Problems beyond this many are counted but their texts are not kept.
MAX_PROBLEM_TEXTS = 50


class Tally:
    """Counters and problems, shared by the handler threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {kind: 0 for kind in KINDS}
        self.problems = []
        self.problem_count = 0
        self.api_connections = 0
        self.last_answer_at = 0.0
        # True from a metrics push until the cycle's probe results are answered: the agent is
        # busy with deployments, scripts or probes.
        self.cycle_open = False

    def problem(self, text):
        """Records one problem; call with the lock held."""
        self.problem_count += 1
        if len(self.problems) < MAX_PROBLEM_TEXTS:
            self.problems.append(f"{time.strftime('%H:%M:%S')} {text}")

    def snapshot(self):
        with self.lock:
            return {"counts": dict(self.counts), "problem_count": self.problem_count,
                    "problems": list(self.problems), "api_connections": self.api_connections}


def _handler(tally, scenario, key, token):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            self._counted_connection = False

        def _send(self, body, content_type="application/json", extra_headers=()):
            head = ["HTTP/1.1 200 OK", f"Content-Type: {content_type}",
                    f"Content-Length: {len(body)}"] + [f"{n}: {v}" for n, v in extra_headers]
            self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)

        def _body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length) if length > 0 else b""

        def _check_api_headers(self, has_body):
            problems = []
            if self.headers.get("X-ORVO-Agent-Token") != token:
                problems.append(f"{self.command} {self.path}: wrong or missing agent token")
            if self.headers.get("X-ORVO-Payload-Enc") != "v1":
                problems.append(f"{self.command} {self.path}: missing X-ORVO-Payload-Enc")
            if has_body and self.headers.get("Content-Type") != ENCRYPTED_TYPE:
                problems.append(f"{self.command} {self.path}: content type "
                                f"{self.headers.get('Content-Type')!r}")
            return problems

        def _probe_target(self):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            query_seq = (query.get("seq") or [None])[0]
            with tally.lock:
                tally.counts["probe-http"] += 1
                for text in scenario.check_probe_target(query_seq, self.headers.get(SEQ_HEADER)):
                    tally.problem(text)
            seq = int(query_seq) if (query_seq or "").isdigit() else None
            body = json.dumps({"status": PROBE_TARGET_BODY_TEXT, "seq": seq}).encode()
            self._send(body, extra_headers=((PROBE_HEADER, "yes"),
                                            (SEQ_HEADER, self.headers.get(SEQ_HEADER, ""))))

        def _api(self):
            body = self._body()
            endpoint = urllib.parse.urlsplit(self.path).path[len(API_PREFIX):]
            with tally.lock:
                if not self._counted_connection:
                    self._counted_connection = True
                    tally.api_connections += 1
                for text in self._check_api_headers(bool(body)):
                    tally.problem(text)
                answer = {}
                if self.command == "GET" and endpoint == "config":
                    kind = "config"
                    answer = scenario.config_answer()
                elif self.command == "POST" and endpoint == "scripts-sync":
                    kind = "scripts-sync"
                elif self.command == "POST" and endpoint == "push":
                    try:
                        payload = envelope.open_envelope(key, body)
                    except ValueError as error:
                        payload = None
                        tally.problem(f"push body: {error}")
                    kind = classify_push(payload)
                    answer, problems = scenario.answer(kind, payload)
                    for text in problems:
                        tally.problem(text)
                    if kind == "metrics":
                        tally.cycle_open = True
                    elif kind == "probes":
                        tally.cycle_open = False
                else:
                    kind = "other"
                    tally.problem(f"unexpected request {self.command} {self.path}")
                tally.counts[kind] += 1
                sealed = envelope.seal(key, answer)
            self._send(sealed)
            with tally.lock:
                tally.last_answer_at = time.monotonic()

        def _route(self):
            if self.path.startswith(PROBE_TARGET_PATH):
                self._body()
                self._probe_target()
            elif self.path.startswith(API_PREFIX):
                self._api()
            else:
                self._body()
                with tally.lock:
                    tally.counts["other"] += 1
                    tally.problem(f"unexpected request {self.command} {self.path}")
                self._send(b"null")

        do_GET = _route
        do_POST = _route

    return Handler


class _TlsServer(http.server.ThreadingHTTPServer):
    """Does each TLS handshake in the connection's own thread, so one slow client cannot hold
    up the accepting thread."""
    daemon_threads = True

    def __init__(self, address, handler, context):
        self.tls_context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, address = self.socket.accept()
        wrapped = self.tls_context.wrap_socket(sock, server_side=True,
                                               do_handshake_on_connect=False)
        return wrapped, address

    def finish_request(self, request, client_address):
        if isinstance(request, ssl.SSLSocket):
            request.settimeout(30)
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)


class _PlainServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class TcpTarget:
    """Accepts and closes connections, counting them: the reachability probe's TCP port."""

    def __init__(self, tally):
        self.tally = tally
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return  # closed by stop()
            connection.close()
            with self.tally.lock:
                self.tally.counts["probe-tcp"] += 1

    def stop(self):
        # shutdown wakes the thread blocked in accept; close alone may not.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)


class SoakServer:
    """Owns the listeners and their threads; stop() ends them. The ports are bound at
    construction, so the scenario handed to start() can name them."""

    def __init__(self, key_text, token, tls_files=None):
        self.tally = Tally()
        self.tcp_target = TcpTarget(self.tally)
        self.scheme = "https" if tls_files else "http"
        self._key = envelope.derive_key(key_text)
        self._token = token
        if tls_files:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls_files)
            self.http = _TlsServer(("127.0.0.1", 0), None, context)
        else:
            self.http = _PlainServer(("127.0.0.1", 0), None)
        self.port = self.http.server_address[1]
        self.scenario = None
        self._threads = []

    @property
    def base_url(self):
        return f"{self.scheme}://127.0.0.1:{self.port}"

    def start(self, scenario):
        self.scenario = scenario
        self.http.RequestHandlerClass = _handler(self.tally, scenario, self._key, self._token)
        serving = threading.Thread(target=self.http.serve_forever, kwargs={"poll_interval": 0.2},
                                   daemon=True)
        serving.start()
        self._threads.append(serving)
        self.tcp_target.thread.start()

    def quiet_since(self):
        """Seconds since the last answer, or None while a metrics cycle is under way."""
        with self.tally.lock:
            if self.tally.cycle_open:
                return None
            return time.monotonic() - self.tally.last_answer_at

    def finish(self):
        """Closes the scenario's books: problems of a cycle left incomplete."""
        with self.tally.lock:
            for text in self.scenario.finish():
                self.tally.problem(text)

    def stop(self):
        if self._threads:
            self.http.shutdown()
        self.http.server_close()
        self.tcp_target.stop()
        for thread in self._threads:
            thread.join(timeout=5)
