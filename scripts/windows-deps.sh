#!/usr/bin/env bash
# Cross-builds the agent's dependencies for Windows x86-64 from Debian's own source packages
# (yaml-cpp, utf8proc, libcurl with Schannel and zlib, GoogleTest from the googletest package;
# nlohmann-json and cpp-httplib are headers) into one folder, once: a library already built
# there is kept. Nothing is fetched from anywhere but the Debian archive.
#
# Usage: scripts/windows-deps.sh [DEPS]     (DEPS default: build-windows/deps)
# Needs: scripts/setup.sh windows (the MinGW-w64 toolchain, dpkg-dev, the deb-src entry).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${1:-${ORVO_WINDOWS_DEPS:-$root/build-windows/deps}}"
mkdir -p "$deps"
deps="$(cd "$deps" && pwd)"
sources="$deps/src"
jobs="${JOBS:-2}"
mkdir -p "$sources" "$deps/include" "$deps/lib"

cross=(
  -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DORVO_WINDOWS_DEPS="$deps"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)

built() { [ -f "$deps/.built-$1" ]; }
mark() { touch "$deps/.built-$1"; }

# Unpacks Debian's source package NAME (with Debian's patches) and prints its folder.
unpack() {
  local name="$1" dir
  dir="$(find "$sources" -maxdepth 1 -type d -name "$name-*" | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$sources" && apt-get source -q "$name" > "$sources/$name.log" 2>&1) || {
      cat "$sources/$name.log" >&2
      echo "windows-deps: apt-get source $name failed (is a deb-src entry present?)" >&2
      exit 1
    }
    dir="$(find "$sources" -maxdepth 1 -type d -name "$name-*" | head -n1)"
  fi
  echo "$dir"
}

# configure_and_install NAME SOURCE_DIR [cmake options...]
configure_and_install() {
  local name="$1" src="$2"
  shift 2
  echo "windows-deps: building $name" >&2
  cmake -S "$src" -B "$sources/build-$name" "${cross[@]}" "$@" > "$sources/build-$name.log"
  ninja -C "$sources/build-$name" -j"$jobs" install >> "$sources/build-$name.log"
  mark "$name"
}

if ! built yaml-cpp; then
  configure_and_install yaml-cpp "$(unpack yaml-cpp)" -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
fi
if ! built utf8proc; then
  configure_and_install utf8proc "$(unpack utf8proc)"
fi
if ! built googletest; then
  configure_and_install googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
fi
if ! built curl; then
  configure_and_install curl "$(unpack curl)" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DCURL_USE_LIBSSH2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF
fi
if ! built nlohmann-json; then
  rm -rf "$deps/include/nlohmann" "$deps/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$deps/include/"
  mkdir -p "$deps/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$deps/share/cmake/"
  mark nlohmann-json
fi
if ! built cpp-httplib; then
  # Debian's installed header is the split build that needs its shared object; the source
  # package holds the single header.
  cp "$(unpack cpp-httplib)/httplib.h" "$deps/include/httplib.h"
  mark cpp-httplib
fi
echo "windows-deps: ready in $deps" >&2
