#!/usr/bin/env bash
# Runs the built agent in the foreground with a development configuration kept in BUILD/dev.
# The payload key is made on first use, so no key is built into the project.
set -euo pipefail
build="${1:-build}"
dev="$build/dev"
mkdir -p "$dev"
config="$dev/config.yaml"
if [ ! -f "$config" ]; then
  umask 077
  key="$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')"
  token="$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  cat > "$config" <<YAML
server_url: http://127.0.0.1:8080
agent_token: $token
payload_key: $key
interval_sec: 15
network_interval_sec: 5
heartbeat_interval_sec: 10
install_dir: $(cd "$dev" && pwd)
agent_scp_dir: $(cd "$dev" && pwd)/agent-scp
YAML
fi
echo "orvo-agent: running with $config (Ctrl+C to stop)" >&2
exec "$build/orvo-agent" -config "$config"
