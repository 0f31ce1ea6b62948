#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ in build-fuzz/ (clang, ASan, UBSan).
#
#   scripts/fuzz.sh run [SECONDS]  fuzzes every target for SECONDS (default 600) each, from the
#                                  committed corpus and regression inputs; what the fuzzer
#                                  finds new goes to build-fuzz/corpus/<target>, never into
#                                  git, and a crashing input to build-fuzz/artifacts/<target>.
#   scripts/fuzz.sh ci             configures and builds, replays every corpus and regression
#                                  input, then fuzzes each target for FUZZ_CI_SECONDS (30).
#   scripts/fuzz.sh corpus         rebuilds fuzz/corpus/ from the seeds fuzz/make_corpus.py
#                                  makes out of the shared vectors and the tests' inputs,
#                                  minimised with -merge=1.
#   scripts/fuzz.sh build          configures and builds only.
#
# FUZZ_JOBS targets run at once (default 2), each under nice; FUZZ_TARGETS picks some of
# them. Exits non-zero on any crash, leak, timeout, out-of-memory or UBSan report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD:-build-fuzz}
FUZZ_JOBS=${FUZZ_JOBS:-2}
FUZZ_CI_SECONDS=${FUZZ_CI_SECONDS:-30}
# FUZZ_TARGETS (names separated by blanks) narrows the run to some targets.
read -r -a TARGETS <<<"${FUZZ_TARGETS:-answer directives envelope config procfs base64 relpath probe_http scripts names url}"

# Every input up to the corpus file limit; ten seconds for one input is a hang.
FUZZ_FLAGS=(-max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {
  local launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  # -O1 with line tables builds fast enough for CI and still names every line of a stack;
  # without NDEBUG, so the libraries' own assertions (nlohmann's) count as findings too.
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Fuzz \
      -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" -DORVO_FUZZ=ON -DORVO_BUILD_TESTS=OFF \
      -DORVO_BUILD_BENCH=OFF "${launcher[@]}"
  fi
  CCACHE_BASEDIR="$PWD" nice cmake --build "$BUILD" --target orvo_fuzz -j "$(nproc)"
}

# The committed inputs of a target: its corpus and its regression inputs.
committed_dirs() {
  local target=$1 dir
  for dir in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    if [ -d "$dir" ]; then echo "$dir"; fi
  done
}

# Runs every committed input of the target once.
replay() {
  local target=$1
  mapfile -t dirs < <(committed_dirs "$target")
  echo "== replay $target: $(find "${dirs[@]}" -type f | wc -l) inputs"
  mkdir -p "$BUILD/artifacts/$target"
  nice "$BUILD/fuzz/fuzz_$target" "${FUZZ_FLAGS[@]}" -runs=0 \
    -artifact_prefix="$BUILD/artifacts/$target/" "${dirs[@]}" \
    >"$BUILD/logs/replay-$target.log" 2>&1 || {
    cat "$BUILD/logs/replay-$target.log"
    return 1
  }
}

# Fuzzes the target for the given seconds; new inputs go to the work corpus under $BUILD.
fuzz_for() {
  local target=$1 seconds=$2
  mkdir -p "$BUILD/corpus/$target" "$BUILD/artifacts/$target"
  mapfile -t dirs < <(committed_dirs "$target")
  local log="$BUILD/logs/fuzz-$target.log"
  if nice "$BUILD/fuzz/fuzz_$target" "${FUZZ_FLAGS[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$BUILD/artifacts/$target/" "$BUILD/corpus/$target" "${dirs[@]}" \
    >"$log" 2>&1; then
    echo "== fuzz $target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs" \
      "in ${seconds}s, work corpus $(find "$BUILD/corpus/$target" -type f | wc -l) files"
  else
    echo "== fuzz $target FAILED (log: $log, input: $BUILD/artifacts/$target/)"
    grep -E -A30 '^==[0-9]+==ERROR|runtime error|property failed|ERROR: libFuzzer' "$log" | head -60
    return 1
  fi
}

# Runs "$@ TARGET" for every target, FUZZ_JOBS at once; fails when any of them failed.
for_each_target() {
  local failed=0 running=0 target
  for target in "${TARGETS[@]}"; do
    "$@" "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$FUZZ_JOBS" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

# Rebuilds fuzz/corpus/<target> from fresh seeds, keeping only inputs that add coverage.
make_corpus() {
  local seeds="$BUILD/seeds" target
  rm -rf "$seeds"
  python3 fuzz/make_corpus.py "$seeds"
  for target in "${TARGETS[@]}"; do
    rm -rf "fuzz/corpus/$target.new"
    mkdir -p "fuzz/corpus/$target.new"
    nice "$BUILD/fuzz/fuzz_$target" "${FUZZ_FLAGS[@]}" -merge=1 "fuzz/corpus/$target.new" \
      "$seeds/$target" >"$BUILD/logs/merge-$target.log" 2>&1
    rm -rf "fuzz/corpus/$target"
    mv "fuzz/corpus/$target.new" "fuzz/corpus/$target"
    echo "== corpus $target: $(find "$seeds/$target" -type f | wc -l) seeds," \
      "$(find "fuzz/corpus/$target" -type f | wc -l) kept"
  done
}

fuzz_target() {
  fuzz_for "$1" "$FUZZ_SECONDS"
}

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

case "${1:-}" in
  build)
    build
    ;;
  run)
    FUZZ_SECONDS=${2:-600}
    build
    mkdir -p "$BUILD/logs"
    for_each_target fuzz_target
    ;;
  ci)
    FUZZ_SECONDS=$FUZZ_CI_SECONDS
    build
    mkdir -p "$BUILD/logs"
    # Every target is replayed and fuzzed even after a failure, so one run reports them all.
    status=0
    for_each_target replay || status=1
    for_each_target fuzz_target || status=1
    exit "$status"
    ;;
  corpus)
    build
    mkdir -p "$BUILD/logs"
    make_corpus
    ;;
  *)
    usage
    ;;
esac
