#!/usr/bin/env bash
# Checks an installer built by scripts/make-msi.sh by reading its tables back (msiinfo) and
# unpacking its files (msiextract): where the agent goes, the service and its failure actions,
# the access rules of the configuration folder and file, the configuration's protection from
# upgrades and its contents. With WINE_AGENT=1 (and WINEPREFIX set), also starts the packaged
# agent under Wine on the packaged configuration, which it must refuse until the operator
# fills it in. Usage: check-msi.sh MSI, or check-msi.sh --from-build BUILD to build the
# package from BUILD first (into a temporary folder). Prints every failed check; exits 1 if
# there was one.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ "$1" = "--from-build" ]; then
  msi="$(bash "$(dirname "$0")/make-msi.sh" "$2" "$work")"
else
  msi="$(realpath "$1")"
fi
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what, got, want
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}

# The rows of TABLE without the three header lines, tab-separated (the export ends lines with
# CR LF), exported once.
rows() {
  [ -f "$work/$1.idt" ] || msiinfo export "$msi" "$1" 2> /dev/null | tr -d '\r' > "$work/$1.idt" || true
  tail -n +4 "$work/$1.idt"
}
# Column COLUMN (1-based) of the rows of TABLE whose column MATCH holds VALUE.
cell_where() {  # table match value column
  rows "$1" | awk -F '\t' -v match_column="$2" -v value="$3" -v column="$4" \
    '$match_column == value { print $column; found = 1 }
     END { if (!found) print "(no row with " value ")" }'
}
# Column COLUMN of the row of TABLE whose key (first column) is KEY.
cell() {  # table key column
  cell_where "$1" 1 "$2" "$3"
}
has_bits() {  # value bits
  [[ "$1" =~ ^[0-9]+$ ]] && [ "$(($1 & $2))" -eq "$2" ]
}

# --- the program under C:\Program Files\ORVO Agent\, 64-bit
expect_eq "File AgentExe name" "$(cell File AgentExe 3)" "orvo-agent.exe"
expect_eq "File AgentExe component" "$(cell File AgentExe 2)" "AgentProgram"
expect_eq "Component AgentProgram directory" "$(cell Component AgentProgram 3)" "INSTALLFOLDER"
expect_eq "Component AgentProgram key path" "$(cell Component AgentProgram 6)" "AgentExe"
has_bits "$(cell Component AgentProgram 4)" 256 || fail "Component AgentProgram is not 64-bit"
expect_eq "Directory INSTALLFOLDER parent" "$(cell Directory INSTALLFOLDER 2)" "ProgramFiles64Folder"
expect_eq "Directory INSTALLFOLDER name" "$(cell Directory INSTALLFOLDER 3)" "ORVO Agent"
expect_eq "Directory ProgramFiles64Folder parent" "$(cell Directory ProgramFiles64Folder 2)" "TARGETDIR"
msiinfo suminfo "$msi" > "$work/suminfo"
grep -qx 'Template: x64;1033' "$work/suminfo" || fail "summary: not an x64 package"
# MsiLockPermissionsEx and the service configuration tables need Windows Installer 5.0.
grep -q '^Version: 500 ' "$work/suminfo" || fail "summary: not for Windows Installer 5.0"

# Older products and a rebuild of this version are replaced; a newer one refuses this package.
version="$(cell Property ProductVersion 2)"
upgrade="$(rows Upgrade | awk -F '\t' '$7 == "WIX_UPGRADE_DETECTED" { print $2 "|" $3 "|" $5 }')"
expect_eq "Upgrade range of older products (min|max|attributes)" "$upgrade" "|$version|513"
downgrade="$(rows Upgrade | awk -F '\t' '$7 == "WIX_DOWNGRADE_DETECTED" { print $2 "|" $3 "|" $5 }')"
expect_eq "Upgrade range of newer products (min|max|attributes)" "$downgrade" "$version||2"

# --- the service: own process (16), automatic start (2), LocalSystem, no arguments (the agent
# then reads C:\orvo-agent\config.yaml)
expect_eq "ServiceInstall rows" "$(rows ServiceInstall | wc -l)" "1"
service() { cell_where ServiceInstall 2 orvo-agent "$1"; }
expect_eq "service display name" "$(service 3)" "ORVO Agent"
expect_eq "service type" "$(service 4)" "16"
expect_eq "service start type" "$(service 5)" "2"
# SERVICE_ERROR_NORMAL (1), and Vital (32768): the installation fails without the service.
expect_eq "service error control" "$(service 6)" "32769"
expect_eq "service account" "$(service 9)" "LocalSystem"
expect_eq "service arguments" "$(service 11)" ""
expect_eq "service component" "$(service 12)" "AgentProgram"
# Stopped at install (an upgrade) and uninstall, removed at uninstall (2 + 32 + 128), never
# started by the installer (1, 16): the configuration names no server yet.
expect_eq "ServiceControl event" "$(cell ServiceControl AgentServiceControl 3)" "162"
expect_eq "ServiceControl service" "$(cell ServiceControl AgentServiceControl 2)" "orvo-agent"

# --- failure actions: restart after each crash, crashes only
failure() { cell_where MsiServiceConfigFailureActions 2 orvo-agent "$1"; }
event="$(failure 3)" reset="$(failure 4)" actions="$(failure 7)" delays="$(failure 8)"
expect_eq "failure actions rows" "$(rows MsiServiceConfigFailureActions | wc -l)" "1"
expect_eq "failure actions component" "$(failure 9)" "AgentProgram"
has_bits "$event" 1 || fail "failure actions not set at install (event $event)"
has_bits "$event" 4 || fail "failure actions not set at reinstall (event $event)"
[[ "$reset" =~ ^[1-9][0-9]*$ ]] || fail "failure actions: no reset period (the count would never reset)"
for action in $(echo "$actions" | sed 's/\[~\]/ /g'); do
  expect_eq "failure action (1 = restart)" "$action" "1"
done
[ -n "$actions" ] || fail "failure actions: none"
expect_eq "failure delays per action" "$(echo "$delays" | sed 's/\[~\]/ /g' | wc -w)" \
  "$(echo "$actions" | sed 's/\[~\]/ /g' | wc -w)"
# SERVICE_CONFIG_FAILURE_ACTIONS_FLAG (4) = 0: a service that reports itself stopped with an
# exit code (1, 2) is not restarted.
expect_eq "MsiServiceConfig rows" "$(rows MsiServiceConfig | awk -F '\t' '$2 == "orvo-agent" && $4 == 4 && $5 == 0' | wc -l)" "1"
sequence_of() { rows InstallExecuteSequence | awk -F '\t' -v a="$1" '$1 == a { print $3 }'; }
configure="$(sequence_of MsiConfigureServices)"
[ -n "$configure" ] && [ "$configure" -gt "$(sequence_of InstallServices)" ] ||
  fail "MsiConfigureServices missing or before InstallServices (${configure:-none})"

# --- C:\orvo-agent\ and its configuration, SYSTEM and Administrators only, nothing inherited
expect_eq "Directory OrvoConfigFolder parent" "$(cell Directory OrvoConfigFolder 2)" "TARGETDIR"
expect_eq "Property OrvoConfigFolder" "$(cell Property OrvoConfigFolder 2)" 'C:\orvo-agent\'
rows CreateFolder | grep -qx $'OrvoConfigFolder\tConfigFolder' || fail "C:\\orvo-agent\\ is not created"
expect_eq "File ConfigYaml name" "$(cell File ConfigYaml 3)" "config.yaml"
expect_eq "Component AgentConfig directory" "$(cell Component AgentConfig 3)" "OrvoConfigFolder"
expect_eq "Component AgentConfig key path" "$(cell Component AgentConfig 6)" "ConfigYaml"
config_attributes="$(cell Component AgentConfig 4)"
has_bits "$config_attributes" 128 || fail "configuration not NeverOverwrite ($config_attributes)"
has_bits "$config_attributes" 16 || fail "configuration not Permanent ($config_attributes)"
# A package must not hold both tables.
[ -z "$(rows LockPermissions)" ] || fail "a LockPermissions table beside MsiLockPermissionsEx"
# A protected DACL (D:P) whose every entry allows SYSTEM (SY) or Administrators (BA), both
# present: nobody else is named, nothing comes from the parent.
check_sddl() {  # what, object, table
  local sddl
  sddl="$(rows MsiLockPermissionsEx | awk -F '\t' -v o="$2" -v t="$3" '$2 == o && $3 == t { print $4 }')"
  [[ "$sddl" == D:P\(* ]] || { fail "$1: not a protected DACL: '$sddl'"; return; }
  local aces trustees
  aces="$(echo "${sddl#D:P}" | tr -d '(' | tr ')' '\n' | sed '/^$/d')"
  trustees="$(echo "$aces" | awk -F ';' '{ print $1 ":" $3 ":" $6 }' | sort | tr '\n' ' ')"
  expect_eq "$1 entries" "$trustees" "A:FA:BA A:FA:SY "
}
check_sddl "configuration folder" OrvoConfigFolder CreateFolder
check_sddl "configuration file" ConfigYaml File

# --- the packaged files
mkdir "$work/files"
(cd "$work/files" && msiextract "$msi" > /dev/null)
exe="$(find "$work/files" -name orvo-agent.exe -print -quit)"
config="$(find "$work/files" -name config.yaml -print -quit)"
[ -n "$exe" ] && [ "$(head -c 2 "$exe")" = "MZ" ] || fail "orvo-agent.exe missing or not a Windows program"
if [ -z "$config" ]; then
  fail "config.yaml missing"
else
  grep -qx 'agent_scp_dir: C:\\orvo-agent\\agent-scp' "$config" || fail "config.yaml: agent_scp_dir is not C:\\orvo-agent\\agent-scp"
  grep -qx 'install_dir: C:\\orvo-agent' "$config" || fail "config.yaml: install_dir is not C:\\orvo-agent"
  # No built-in server, token or key: each is empty until the operator sets it.
  for key in server_url agent_token payload_key; do
    expect_eq "config.yaml $key" "$(grep "^$key:" "$config")" "$key: \"\""
  done
  grep -q '/opt' "$config" && fail "config.yaml names a Linux path: $(grep -n /opt "$config")"
  # The same keys in the same order as the Debian package's file (which a test of the Linux
  # build holds to the reader's defaults), with the same values but for the two folders.
  key_values() { grep -E '^[a-z_]+:' "$1" | grep -v -E '^(install_dir|agent_scp_dir):'; }
  keys() { grep -o -E '^[a-z_]+:' "$1"; }
  expect_eq "config.yaml keys" "$(keys "$config" | tr '\n' ' ')" \
    "$(keys "$(dirname "$0")/../packaging/config.yaml" | tr '\n' ' ')"
  expect_eq "config.yaml values" "$(key_values "$config")" \
    "$(key_values "$(dirname "$0")/../packaging/config.yaml")"
fi

# --- the packaged agent refuses the packaged configuration until each placeholder is filled
if [ "${WINE_AGENT:-0}" = 1 ] && [ -n "$exe" ] && [ -n "$config" ]; then
  run_agent() {  # config file; prints the output, then the exit status
    local status=0 output
    output="$(cd "$(dirname "$1")" && timeout 120 /usr/lib/wine/wine64 "$exe" -config "$(basename "$1")" 2>&1 < /dev/null)" || status=$?
    printf '%s\nexit %s\n' "$output" "$status"
  }
  expect_refusal() {  # what, config file, message
    local result
    result="$(run_agent "$2")"
    echo "$result" | grep -q "$3" || fail "$1: no '$3' in: $result"
    echo "$result" | grep -qx 'exit 1' || fail "$1: exit status is not 1: $result"
  }
  expect_refusal "as packaged" "$config" "server_url and agent_token are required in config"
  sed -e 's|^server_url: ""|server_url: http://127.0.0.1:9|' "$config" > "$work/url-only.yaml"
  expect_refusal "server_url alone" "$work/url-only.yaml" "server_url and agent_token are required in config"
  sed -e 's|^agent_token: ""|agent_token: t0ken|' "$work/url-only.yaml" > "$work/no-key.yaml"
  expect_refusal "without payload_key" "$work/no-key.yaml" "encrypt_payload requires payload_key in config"
fi

if [ "$failures" -gt 0 ]; then
  echo "$msi: $failures failed checks" >&2
  exit 1
fi
echo "$msi: every check passed"
