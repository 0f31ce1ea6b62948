#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages through apt-get, as root or through sudo),
# builds, and runs the development server and the agent against it in the foreground;
# Ctrl+C stops both. PORT picks another port (default 8080).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
build=${BUILD:-build}
[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)" --target orvo-agent orvo-devserver
exec bash scripts/dev-run.sh "$build"
