#!/usr/bin/env bash
# The soak run: the agent of BUILD (default build) for SOAK_SECONDS (default 600) against the
# loopback soak server of soak/, then its pass criteria. Figures go to SOAK_OUT (default
# BUILD/soak): soak.md, soak.json and the agent's log. Arguments after BUILD go to soak/run.py
# (see python3 -m soak.run --help). Exit status 0 when every criterion passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
shift || true
case "$build" in /*) ;; *) build="$root/$build" ;; esac
agent="$build/orvo-agent"
out="${SOAK_OUT:-$build/soak}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
python="${PYTHON:-python3}"

if [ ! -x "$agent" ]; then
  echo "soak: no agent at $agent; build it first (make build)" >&2
  exit 2
fi
if ! "$python" -c 'import cryptography' 2>/dev/null; then
  echo "soak: $python cannot import cryptography (Debian: python3-cryptography)" >&2
  exit 2
fi
cd "$root"
# No __pycache__ left in the source tree.
export PYTHONDONTWRITEBYTECODE=1
# The judge is checked before it judges.
if ! checks="$("$python" -m unittest discover -s soak -p '*_test.py' -t . 2>&1)"; then
  echo "$checks" >&2
  echo "soak: the soak's own tests failed" >&2
  exit 2
fi
exec "$python" -m soak.run --agent "$agent" --out "$out" --seconds "${SOAK_SECONDS:-600}" "$@"
