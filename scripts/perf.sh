#!/usr/bin/env bash
# Every figure of docs/performance.md in one run, the floor measured beside the agent:
#   1. the benchmarks of the pieces (bench/pieces_bench.cpp), back to back;
#   2. the whole process beside the floor agent (pushfloor agent -m) through the same harness
#      (measure_agent.sh and the template), PASSES passes, taking turns with a third run: the
#      agent with the heartbeat off, which prices the heartbeat's own wake-ups;
#      then exec to first request, STARTUP_RUNS starts of each taking turns (bench/startup.py);
#   3. LONG_MINUTES minutes of both side by side: memory at minute 2 and at the end, wake-ups
#      against ticks and requests (bench/longrun.py);
#   4. user-space instructions per request of both (callgrind, bench/instructions.py);
#   5. throughput: the inventory's SHA-256 over 1 GiB of files against sha256sum, the decode of
#      an 8 MiB deployment against base64 -d (whole-process CPU, wholeproc.py);
#   6. the figures table with the ratios (bench/figures.py -> OUT/figures.md).
#
# Usage: scripts/perf.sh [BUILD]      (BUILD default: build-perf, configured here if needed)
# Environment (all optional):
#   PERF_DIR=../shared/perf    the floor's folder (fake server, measuring scripts, floor sources)
#   OUT=BUILD/perf             where every output goes (raw JSON, logs, figures.md)
#   PASSES=3 WINDOW=60 SETTLE=20 (seconds) LONG_MINUTES=10 STARTUP_RUNS=15
#   INSTR_SECONDS="30 90"      the two callgrind run lengths whose difference is divided
#   DATA_DIR=/tmp              where the 1 GiB of files and the deployment are made, then removed
#   SKIP="bench whole startup long instructions throughput"   any of these steps left out
# Needs: cmake, ninja, g++, cc, libbenchmark-dev, libssl-dev, libcurl4-openssl-dev, python3 with
# python3-cryptography, valgrind, coreutils. Everything talks to loopback only and every process
# started here is stopped by its id.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-perf}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
perf_dir="${PERF_DIR:-$root/../shared/perf}"
perf_dir="$(cd "$perf_dir" && pwd)"
out="${OUT:-$build/perf}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
passes="${PASSES:-3}"
window="${WINDOW:-60}"
settle="${SETTLE:-20}"
long_minutes="${LONG_MINUTES:-10}"
startup_runs="${STARTUP_RUNS:-15}"
read -r instr_short instr_long <<< "${INSTR_SECONDS:-30 90}"
data_dir="${DATA_DIR:-/tmp}"
skip=" ${SKIP:-} "
export PYTHONDONTWRITEBYTECODE=1

skipped() { [[ "$skip" == *" $1 "* ]]; }
log() { echo "== $*" | tee -a "$out/run.txt"; }

mkdir -p "$out"
: > "$out/run.txt"
scratch="$(mktemp -d "$data_dir/orvo-perf.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# --- builds ----------------------------------------------------------------------------------
log "building the agent, the benchmarks and the floor programs"
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_BUILD_TESTS=OFF \
    "${launcher[@]}" > "$out/cmake.log"
fi
CCACHE_BASEDIR="$root" nice ninja -C "$build" -j2 orvo-agent orvo_bench orvo_throughput > "$out/ninja.log"
agent="$build/orvo-agent"
floor_build="$out/floor-build"
mkdir -p "$floor_build"
# The floor's own build lines (bench_floor.sh).
cc -O2 -Wall -o "$floor_build/pushfloor" "$perf_dir/pushfloor.c" -lcrypto -lcurl
cc -O2 -DUSE_CRYPTO -DUSE_CURL -o "$floor_build/mem_curl" "$perf_dir/memfloor.c" -lcurl -lcrypto
g++ -O2 -x c++ -DUSE_CXX -DUSE_CRYPTO -DUSE_CURL -o "$floor_build/mem_cxx_curl" "$perf_dir/memfloor.c" \
  -lcurl -lcrypto
pushfloor="$floor_build/pushfloor"
template="$perf_dir/agent_config.template.yaml"
push_url="http://127.0.0.1:@PORT@/api/monitoring/agent/push"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cores: $(nproc)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "kernel: $(uname -r)"
  echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')"
} > "$out/machine.txt"
cat "$out/machine.txt" | tee -a "$out/run.txt"

# --- 1. the pieces, back to back -------------------------------------------------------------
if ! skipped bench; then
  log "benchmarks of the pieces (hot)"
  "$build/bench/orvo_bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/bench.json" \
    --benchmark_out_format=json | tee -a "$out/run.txt"
fi

# --- 2. the whole process beside the floor ---------------------------------------------------
run_orvo() {
  python3 "$perf_dir/measure_agent.py" -t "$1" -w "$window" -s "$settle" -o "$2" --label "$3" \
    -- "$agent" -config @CONFIG@ | tee -a "$out/run.txt"
}
run_floor() {
  python3 "$perf_dir/measure_agent.py" -w "$window" -s "$settle" -o "$1" --label floor \
    -- "$pushfloor" agent -m -d $((settle + window + 60)) "$push_url" | tee -a "$out/run.txt"
}
sed 's/^heartbeat_interval_sec:.*/heartbeat_interval_sec: 0/' "$template" > "$scratch/no-heartbeat.yaml"
run_no_heartbeat() { run_orvo "$scratch/no-heartbeat.yaml" "$1" orvo-no-heartbeat; }
if ! skipped whole; then
  for pass in $(seq "$passes"); do
    log "whole process, pass $pass of $passes (window $window s after $settle s)"
    dir="$out/pass-$pass"
    # The three take turns in first place, so that a drift of the machine's load spreads evenly.
    case $((pass % 3)) in
      1) run_orvo "$template" "$dir" orvo; run_floor "$dir"; run_no_heartbeat "$dir" ;;
      2) run_floor "$dir"; run_no_heartbeat "$dir"; run_orvo "$template" "$dir" orvo ;;
      0) run_no_heartbeat "$dir"; run_orvo "$template" "$dir" orvo; run_floor "$dir" ;;
    esac
  done
  python3 "$perf_dir/summarize.py" "$out"/pass-* > "$out/summary.md"
fi

# --- 2b. exec to first request, many starts ----------------------------------------------------
if ! skipped startup; then
  log "exec to first request: $startup_runs starts of each, taking turns"
  python3 "$root/bench/startup.py" --runs "$startup_runs" --out "$out/startup.json" \
    --template "$template" --agent "orvo=$agent -config @CONFIG@" \
    --agent "floor=$pushfloor agent -m -d 30 $push_url" | tee -a "$out/run.txt"
fi

log "library memory floor (the C floor's libraries, and the same with the C++ runtime)"
for _ in 1 2 3; do "$floor_build/mem_curl"; "$floor_build/mem_cxx_curl"; done | tee "$out/memfloor.txt" | tee -a "$out/run.txt"

# --- 3. memory over time and wake-ups --------------------------------------------------------
if ! skipped long; then
  log "$long_minutes minutes side by side: memory and wake-ups"
  python3 "$root/bench/longrun.py" --perf-dir "$perf_dir" --minutes "$long_minutes" \
    --from-minute 2 --out "$out" --template "$template" \
    --agent "orvo=$agent -config @CONFIG@" \
    --agent "floor=$pushfloor agent -m -n 1000000 -d 86400 $push_url" | tee -a "$out/run.txt"
fi

# --- 4. instructions per request -------------------------------------------------------------
if ! skipped instructions && command -v valgrind >/dev/null; then
  log "user-space instructions per request (callgrind, $instr_short s and $instr_long s runs)"
  python3 "$root/bench/instructions.py" --perf-dir "$perf_dir" --label orvo --template "$template" \
    --short "$instr_short" --long "$instr_long" --out "$out" -- "$agent" -config @CONFIG@ |
    tee -a "$out/run.txt"
  python3 "$root/bench/instructions.py" --perf-dir "$perf_dir" --label floor --short "$instr_short" \
    --long "$instr_long" --out "$out" -- "$pushfloor" agent -m -d 600 "$push_url" |
    tee -a "$out/run.txt"
fi

# --- 5. throughput against the command-line tools --------------------------------------------
if ! skipped throughput; then
  log "inventory SHA-256 over 1 GiB of files against sha256sum"
  inventory="$scratch/inventory"
  mkdir -p "$inventory"
  files=()
  for i in 0 1 2 3 4 5 6 7; do
    head -c $((128 * 1024 * 1024)) /dev/urandom > "$inventory/job$i.sh"
    files+=("$inventory/job$i.sh")
  done
  "$build/bench/orvo_throughput" scan "$inventory" | sort > "$scratch/ours.txt"
  sha256sum "${files[@]}" | sort > "$scratch/theirs.txt"
  cmp -s "$scratch/ours.txt" "$scratch/theirs.txt" && echo "   digests agree with sha256sum" | tee -a "$out/run.txt"
  python3 "$perf_dir/wholeproc.py" -n 3 --null --json "$out/throughput-sha256.json" \
    --vs "sha256sum ${files[*]}" -- "$build/bench/orvo_throughput" scan "$inventory" | tee -a "$out/run.txt"
  rm -rf "$inventory"

  log "decoding an 8 MiB deployment against base64 -d"
  head -c $((8 * 1024 * 1024)) /dev/urandom > "$scratch/deployment.bin"
  # As the server sends content_b64: the standard alphabet, padded, no line breaks.
  base64 -w0 "$scratch/deployment.bin" > "$scratch/deployment.b64"
  "$build/bench/orvo_throughput" b64d "$scratch/deployment.b64" | cmp -s - "$scratch/deployment.bin" &&
    echo "   decoded bytes agree with the encoded input" | tee -a "$out/run.txt"
  python3 "$perf_dir/wholeproc.py" -n 7 --null --json "$out/throughput-base64.json" \
    --vs "base64 -d $scratch/deployment.b64" -- "$build/bench/orvo_throughput" b64d \
    "$scratch/deployment.b64" | tee -a "$out/run.txt"
  rm -f "$scratch/deployment.bin" "$scratch/deployment.b64"
fi

echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/machine.txt"

# --- 6. the table ----------------------------------------------------------------------------
python3 "$root/bench/figures.py" "$out" > "$out/figures.md"
log "figures in $out/figures.md"
cat "$out/figures.md"
