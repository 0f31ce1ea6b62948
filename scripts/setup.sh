#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are skipped; apt-get update runs at most once.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make
  libcurl4-openssl-dev libssl-dev libyaml-cpp-dev nlohmann-json3-dev
  libcpp-httplib-dev libutf8proc-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ca-certificates iputils-ping python3 python3-cryptography
  clang libclang-rt-14-dev clang-format-14
  chromium fonts-dejavu-core systemd
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 dpkg-dev
  msitools wixl
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

# The Windows build compiles its dependencies from Debian's source packages (apt-get source),
# which needs a deb-src entry; a fresh Debian 12 has only deb entries. The new entry names the
# mirror of the first deb entry.
deb_src_list=/etc/apt/sources.list.d/orvo-deb-src.sources
needs_update=0
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror="$(grep -rhsE '^(deb |URIs:)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources | grep -m1 -oE 'https?://[^ ]*/debian/?( |$)' || true)"
  mirror="${mirror% }"
  mirror="${mirror:-http://deb.debian.org/debian}"
  # apt refuses every list when two entries for one mirror and suite name different keyrings,
  # so the new entry names the keyring of the deb entry for the same mirror when it names one.
  lists=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && lists+=("$f")
  done
  signed_by=""
  [ "${#lists[@]}" -eq 0 ] || signed_by="$(awk -v uri="${mirror%/}" '
    function same(u) { sub(/\/$/, "", u); return u == uri }
    function stanza_end() { if (here && key != "") { print key; found = 1; exit } here = 0; key = "" }
    FNR == 1 { stanza_end() }
    /^[ \t]*$/ { stanza_end() }
    /^URIs:/ { for (i = 2; i <= NF; i++) if (same($i)) here = 1 }
    /^Signed-By:[ \t]*\// { key = $2 }
    /^deb[ \t]/ && match($0, /signed-by=[^] \t]*/) {
      keyring = substr($0, RSTART + 10, RLENGTH - 10)
      line = $0; sub(/\[[^]]*\]/, "", line); split(line, f, " ")
      if (same(f[2])) { print keyring; found = 1; exit }
    }
    END { if (!found) stanza_end() }
  ' "${lists[@]}")"
  {
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\n' "$mirror"
    [ -z "$signed_by" ] || printf 'Signed-By: %s\n' "$signed_by"
  } | "${sudo[@]}" tee "$deb_src_list" > /dev/null
  needs_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  [ "$needs_update" -eq 0 ] || "${sudo[@]}" apt-get update -q
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
