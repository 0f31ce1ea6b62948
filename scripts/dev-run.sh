#!/usr/bin/env bash
# Runs the development server and the agent against it, both from BUILD, with their files in
# BUILD/dev. Secrets are made on first use, so none is built into the project. Ctrl+C stops
# both. PORT picks another port (default 8080).
set -euo pipefail
build="${1:-build}"
port="${PORT:-8080}"
dev="$build/dev"
mkdir -p "$dev"
dev="$(cd "$dev" && pwd)"
secrets="$dev/devserver-secrets.yaml"
server_settings="$dev/agent-server-$port.yaml"
config="$dev/config.yaml"
directives="$dev/directives.yaml"

if [ ! -f "$secrets" ]; then
  rm -f "$dev"/agent-server-*.yaml
fi
if [ ! -f "$server_settings" ]; then
  if [ -f "$secrets" ]; then
    # The secrets exist from an earlier run on another port: make a fresh pair for this one.
    rm -f "$secrets"
  fi
  "$build/orvo-devserver" --init --secrets "$secrets" --agent-config "$server_settings" \
    --port "$port"
fi
if [ ! -f "$directives" ]; then
  cat > "$directives" <<'YAML'
# Directives the development server answers every exchange with; edit this file while it
# runs (it is read again when it changes), or copy one of the files of examples/ over it:
#   cp examples/script.yaml build/dev/directives.yaml
# docs/protocol.md lists every member. For instance:
# poll_interval_sec: 30
# scripts:
#   - {name: load, command: "cut -d' ' -f1 /proc/loadavg", interval_sec: 30}
{}
YAML
fi
(
  umask 077
  {
    cat "$server_settings"
    cat <<YAML
interval_sec: 15
network_interval_sec: 5
heartbeat_interval_sec: 10
install_dir: $dev
agent_scp_dir: $dev/agent-scp
YAML
  } > "$config.new"
  mv "$config.new" "$config"
)

"$build/orvo-devserver" --secrets "$secrets" --port "$port" --directives "$directives" \
  --log "$dev/exchanges.jsonl" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
sleep 0.3
echo "orvo-agent: development server on http://127.0.0.1:$port/ (status page), directives in $directives; Ctrl+C stops both" >&2
"$build/orvo-agent" -config "$config" || true
