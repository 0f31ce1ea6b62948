#!/usr/bin/env bash
# The Windows agent as a service, under Wine's own service manager: installs BUILD's
# orvo-agent.exe as a service in BUILD's Wine prefix with its configuration at the default
# path (C:\orvo-agent\config.yaml) pointing at a loopback server, starts it, waits for a
# request to reach the server, stops it, and checks that the service ended SERVICE_STOPPED with
# exit code 0 and that "shutdown" is the last line of C:\orvo-agent\orvo-agent.log. Then starts
# it with a configuration that fails the start-up checks and checks that it ended
# SERVICE_STOPPED with ERROR_SERVICE_SPECIFIC_ERROR (1066) and service exit code 1.
#   scripts/windows-service-test.sh [BUILD]     (BUILD defaults to build-windows)
# The service, the prefix's C:\orvo-agent and the server are removed whatever the outcome.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
agent="$build/orvo-agent.exe"
service="orvo-agent-service-test-$$"
home="$WINEPREFIX/drive_c/orvo-agent"
work="$(mktemp -d)"
server_pid=""

fail() {
  echo "FAIL: $*" >&2
  [ -f "$home/orvo-agent.log" ] && sed 's/^/  log: /' "$home/orvo-agent.log" >&2
  [ -f "$work/requests" ] && sed 's/^/  request: /' "$work/requests" >&2
  exit 1
}

cleanup() {
  "$wine" sc stop "$service" > /dev/null 2>&1 || true
  "$wine" sc delete "$service" > /dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2> /dev/null || true; fi
  rm -rf "$home" "$work"
}
trap cleanup EXIT

[ -f "$agent" ] || fail "no $agent: build it first (scripts/windows.sh build)"
[ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix in $WINEPREFIX (scripts/windows.sh build)"
[ -e "$home" ] && fail "$home is there already: this test owns C:\\orvo-agent of its prefix"

# The loopback server: answers every request with empty directives and notes its path.
cat > "$work/server.py" << 'PY'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with open(sys.argv[1], "a") as requests:
            requests.write(self.command + " " + self.path + "\n")
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as port:
    port.write(str(server.server_port))
server.serve_forever()
PY
python3 "$work/server.py" "$work/requests" "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the loopback server did not start"
port="$(cat "$work/port")"

mkdir -p "$home"
cat > "$home/config.yaml" << YAML
server_url: http://127.0.0.1:$port
agent_token: service-test-token
encrypt_payload: false
interval_sec: 10
YAML

binary="$("$wine" winepath -w "$agent" 2> /dev/null | tr -d '\r')"
"$wine" sc create "$service" binPath= "$binary" > "$work/create" 2>&1 ||
  fail "sc create: $(cat "$work/create")"
"$wine" sc start "$service" > "$work/start" 2>&1 || fail "sc start: $(cat "$work/start")"

# The agent's first request is the directives fetch at start-up.
for _ in $(seq 300); do [ -s "$work/requests" ] && break; sleep 0.1; done
[ -s "$work/requests" ] || fail "no request reached the server within 30 s"
"$wine" sc query "$service" > "$work/query" 2>&1 || true
grep -q "RUNNING" "$work/query" || fail "not running after its first request: $(cat "$work/query")"

# Waits up to 20 s for the service to report STOPPED; its last status is left in $work/query.
wait_stopped() {
  for _ in $(seq 200); do
    "$wine" sc query "$service" 2>&1 | tr -d '\r' > "$work/query" || true
    grep -q "STOPPED" "$work/query" && return 0
    sleep 0.1
  done
  fail "not stopped 20 s after $1: $(cat "$work/query")"
}

"$wine" sc stop "$service" > "$work/stop" 2>&1 || fail "sc stop: $(cat "$work/stop")"
wait_stopped "sc stop"
grep -Eq "WIN32_EXIT_CODE +: +0 " "$work/query" ||
  fail "stopped with an exit code other than 0: $(cat "$work/query")"

[ -f "$home/orvo-agent.log" ] || fail "no log file at C:\\orvo-agent\\orvo-agent.log"
last="$(tail -n 1 "$home/orvo-agent.log")"
[[ "$last" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ shutdown$ ]] ||
  fail "the log's last line is not \"shutdown\": $last"
grep -q " ORVO Agent .* starting for " "$home/orvo-agent.log" || fail "no banner in the log"
if grep -q $'\r' "$home/orvo-agent.log"; then fail "the log has \"\\r\\n\" line ends"; fi

# A fatal start-up error: reported, not a vanished process.
cat > "$home/config.yaml" << YAML
server_url: http://127.0.0.1:$port
agent_token: service-test-token
encrypt_payload: true
YAML
"$wine" sc start "$service" > "$work/start" 2>&1 || fail "sc start: $(cat "$work/start")"
wait_stopped "a fatal start-up error"
grep -Eq "WIN32_EXIT_CODE +: +1066 " "$work/query" && grep -Eq "SERVICE_EXIT_CODE +: +1 " "$work/query" ||
  fail "a fatal start-up error was not reported with service exit code 1: $(cat "$work/query")"
[[ "$(tail -n 1 "$home/orvo-agent.log")" == *" encrypt_payload requires payload_key in config" ]] ||
  fail "the fatal line is not the log's last"

echo "service test: a request arrived ($(head -n 1 "$work/requests")), SERVICE_STOPPED with exit code 0, \"shutdown\" last in the log; after a fatal start-up error SERVICE_STOPPED with 1066 and service exit code 1"
echo "1 passed, 0 failed"
