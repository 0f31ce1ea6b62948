#!/usr/bin/env bash
# Installs, upgrades and removes the installer under Wine in a prefix of its own (made here and
# deleted after, about 700 MB and under a minute): the program and the configuration land
# where they belong, the service is registered with automatic start, the installed agent runs
# on the installed configuration once filled in, an edited configuration outlives an upgrade
# to a newer version, a rebuild of the same version replaces the installed product, and
# removal takes the program and the service but leaves C:\orvo-agent\. Wine applies no DACL
# and no failure actions: scripts/check-msi.sh checks those in the tables.
# Usage: try-msi-wine.sh [BUILD] (default build-windows).
set -euo pipefail
build="$(cd "${1:-build-windows}" && pwd)"
repo="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
cleanup() {
  /usr/lib/wine/wineserver -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A run ended by CTest's timeout still removes its prefix.
trap 'exit 1' INT TERM
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The package, and the same package one patch version later (from a copy of what make-msi.sh
# reads, with the version raised).
mkdir -p "$work/old" "$work/new" "$work/newer-repo/src/base"
old_msi="$(bash "$repo/scripts/make-msi.sh" "$build" "$work/old")"
cp -a "$repo/scripts" "$repo/packaging" "$work/newer-repo/"
version="$(sed -n 's/.*AgentVersion = "\([^"]*\)".*/\1/p' "$repo/src/base/version.h")"
newer="${version%.*}.$((${version##*.} + 1))"
sed "s/AgentVersion = \"$version\"/AgentVersion = \"$newer\"/" "$repo/src/base/version.h" \
  > "$work/newer-repo/src/base/version.h"
new_msi="$(bash "$work/newer-repo/scripts/make-msi.sh" "$build" "$work/new")"
[ "$old_msi" != "$new_msi" ] || fail "no newer version made"
# msiexec is given the packages by names relative to its working directory, $work.
cp "$old_msi" "$work/old.msi"
cp "$new_msi" "$work/new.msi"

"$wine" wineboot --init > "$work/wineboot.log" 2>&1
/usr/lib/wine/wineserver -w
drive_c="$WINEPREFIX/drive_c"
program="$drive_c/Program Files/ORVO Agent/orvo-agent.exe"
config="$drive_c/orvo-agent/config.yaml"
service_key='HKLM\System\CurrentControlSet\Services\orvo-agent'
msiexec() {  # arguments...; its log in $work/msiexec-N.log
  local log="$work/msiexec-$((++msiexec_runs)).log" status=0
  (cd "$work" && timeout 300 "$wine" msiexec "$@" /qn /l*v "$(basename "$log")") || status=$?
  [ "$status" = 0 ] || fail "msiexec $*: exit status $status (log: $(tr -d '\0' < "$log" | grep -a -i 'error' | head -5))"
}
msiexec_runs=0
service_value() { "$wine" reg query "$service_key" /v "$1" 2> /dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { print $3 }'; }

msiexec /i old.msi
[ -f "$program" ] || fail "not installed: C:\\Program Files\\ORVO Agent\\orvo-agent.exe"
[ -f "$config" ] || fail "not installed: C:\\orvo-agent\\config.yaml"
cmp -s "$config" "$repo/packaging/windows/config.yaml" || fail "config.yaml is not the packaged one"
[ "$(service_value Start)" = 0x2 ] || fail "service start: '$(service_value Start)', want 0x2"
[ "$(service_value Type)" = 0x10 ] || fail "service type: '$(service_value Type)', want 0x10"
[ "$(service_value ErrorControl)" = 0x1 ] || fail "service error control: '$(service_value ErrorControl)', want 0x1"
[ "$(service_value ObjectName)" = LocalSystem ] || fail "service account: '$(service_value ObjectName)'"
"$wine" reg query "$service_key" /v ImagePath 2> /dev/null | tr -d '\r' |
  grep -q 'C:\\Program Files\\ORVO Agent\\orvo-agent.exe' || fail "service program is not the installed one"

# The installed program started as the service starts it, with no arguments, on the installed
# configuration filled in (a loopback port where nothing listens): it reads
# C:\orvo-agent\config.yaml and makes the managed directory the file names. Stopped with
# SIGINT, which Wine hands to the program as Ctrl+C.
sed -e 's|^server_url: ""|server_url: http://127.0.0.1:9|' -e 's|^agent_token: ""|agent_token: wine-test|' \
  -e 's|^encrypt_payload: true|encrypt_payload: false|' "$repo/packaging/windows/config.yaml" > "$config"
"$wine" "$program" > "$work/agent.log" 2>&1 < /dev/null &
agent=$!
for _ in $(seq 60); do
  grep -q 'agent_scp=' "$work/agent.log" && break
  sleep 0.5
done
kill -INT "$agent" 2> /dev/null || true
wait "$agent" || true
grep -qF 'install_dir=C:\orvo-agent agent_scp=C:\orvo-agent\agent-scp' "$work/agent.log" ||
  fail "the installed agent did not use the installed configuration: $(head -5 "$work/agent.log")"
[ -d "$drive_c/orvo-agent/agent-scp" ] || fail "the installed agent made no C:\orvo-agent\agent-scp"
edited="$(cat "$config")"
msiexec /i new.msi
[ "$(cat "$config" 2> /dev/null)" = "$edited" ] || fail "the upgrade did not keep the edited configuration"
[ -f "$program" ] || fail "the upgrade left no program"

# A rebuild of the same version (another product code) replaces it: one product stays.
bash "$work/newer-repo/scripts/make-msi.sh" "$build" "$work" > /dev/null
mv "$work/$(basename "$new_msi")" "$work/rebuilt.msi"
msiexec /i rebuilt.msi
products="$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null |
  tr -d '\r' | grep -c 'DisplayName.*ORVO Agent' || true)"
[ "$products" = 1 ] || fail "after a same-version rebuild: $products products named ORVO Agent"

msiexec /x rebuilt.msi
[ ! -e "$program" ] || fail "removal left the program"
"$wine" reg query "$service_key" > /dev/null 2>&1 && fail "removal left the service"
[ "$(cat "$config" 2> /dev/null)" = "$edited" ] || fail "removal did not keep the configuration"

if [ "$failures" -gt 0 ]; then
  echo "try-msi-wine.sh: $failures failed checks" >&2
  exit 1
fi
echo "try-msi-wine.sh: installed, upgraded and removed as expected"
