#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages through apt-get, as root or through sudo),
# builds, and runs every test:
#   bash test.sh          the normal build in build/
#   bash test.sh asan     the same tests built with AddressSanitizer and UBSan in build-asan/
#   bash test.sh windows  the Windows x86-64 build in build-windows/, its tests run under Wine
#   bash test.sh all      the normal build, then the Windows build
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc)
mode="${1:-normal}"
case "$mode" in
  normal | all)
    build=${BUILD:-build}
    [ -f "$build/build.ninja" ] ||
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs")
    [ "$mode" = normal ] || JOBS="$jobs" bash scripts/windows.sh test
    ;;
  windows)
    JOBS="$jobs" bash scripts/windows.sh test
    ;;
  asan)
    build=${ASAN_BUILD:-build-asan}
    [ -f "$build/build.ninja" ] ||
      cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON ${CMAKE_ARGS:-}
    cmake --build "$build" -j "$jobs"
    cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: bash test.sh [asan|windows|all]" >&2
    exit 2
    ;;
esac
