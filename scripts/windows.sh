#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, its tests run under Wine:
#   scripts/windows.sh build     builds BUILD (default build-windows) and its dependencies
#   scripts/windows.sh test      builds, then runs every test program through Wine
# The dependencies (scripts/windows-deps.sh) and the Wine prefix live in BUILD/deps and
# BUILD/wine and are kept between runs. Needs scripts/setup.sh first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-windows}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs="${JOBS:-$(nproc)}"
deps="$build/deps"

JOBS="$jobs" bash "$root/scripts/windows-deps.sh" "$deps"
if [ ! -f "$build/build.ninja" ]; then
  # Optimised as the Linux build, without debug information: nothing reads it under Wine, and
  # writing it slows the build and makes a 47 MB executable (3.4 MB stripped).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DORVO_WINDOWS_DEPS="$deps" \
    ${CMAKE_ARGS:-}
fi

# The test programs are listed through Wine while they build: the prefix must exist first, and
# making it twice at once breaks it.
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names files on disk in the character set of the Unix locale: under the C locale (a bare
# environment) a name beyond ASCII cannot be made.
export LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot --init > "$build/wineboot.log" 2>&1
  /usr/lib/wine/wineserver -w
fi

# One Wine server and its services for every program of this run (a program started without
# them pays seconds for starting them), ended when the run ends. The services are started here
# with their output away from any pipe: a service that held a test's output open would keep
# CTest waiting for the end of it.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2> /dev/null || true' EXIT
/usr/lib/wine/wine64 cmd /c exit < /dev/null > /dev/null 2>&1

cmake --build "$build" -j "$jobs"
case "${1:-build}" in
  build) ;;
  test) cd "$build" && ctest --output-on-failure -j "$jobs" ;;
  *)
    echo "usage: scripts/windows.sh [build|test]" >&2
    exit 2
    ;;
esac
