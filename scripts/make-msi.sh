#!/usr/bin/env bash
# Builds orvo-agent-VERSION-x64.msi from an existing Windows build: the agent under
# C:\Program Files\ORVO Agent\ registered as the service orvo-agent (automatic start, restarted
# after a crash), and C:\orvo-agent\ with its configuration, both readable and writable by SYSTEM
# and Administrators only. Usage: make-msi.sh [BUILD [OUT_DIR]] (default build-windows, and
# OUT_DIR = BUILD); prints the package's path.
#
# wixl writes what packaging/windows/orvo-agent.wxs describes; the rest is added with msibuild:
#   MsiLockPermissionsEx            the access rules (SDDL, protected: nothing inherited) of the
#                                   configuration folder and file
#   MsiServiceConfigFailureActions  restart 10 s after each crash
#   MsiServiceConfig                failure actions for crashes only, so a service that stops
#                                   with exit code 1 or 2 (a configuration fault) stays stopped
#   MsiConfigureServices            the action that applies the two tables above
#   ServiceInstall                  the Vital bit: no installation without the service
#   Upgrade                         a same-version rebuild replaces the installed product
#   Component AgentConfig           NeverOverwrite (an existing configuration is never
#                                   replaced) and Permanent (kept when the product is removed,
#                                   and so through an upgrade, which removes the old product
#                                   first), both beside the 64-bit bit that wixl sets
set -euo pipefail
build="$(cd "${1:-build-windows}" && pwd)"
out_dir="$(cd "${2:-$build}" && pwd)"
cd "$(dirname "$0")/.."
repo="$PWD"
for tool in wixl msibuild x86_64-w64-mingw32-strip; do
  command -v "$tool" > /dev/null || { echo "make-msi.sh: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
# The version the agent prints with -version.
version="$(sed -n 's/.*AgentVersion = "\([^"]*\)".*/\1/p' src/base/version.h)"
[ -n "$version" ] || { echo "make-msi.sh: no AgentVersion in src/base/version.h" >&2; exit 1; }
[ -f "$build/orvo-agent.exe" ] || { echo "make-msi.sh: $build/orvo-agent.exe is missing" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/orvo-agent.exe" "$build/orvo-agent.exe"
cp packaging/windows/config.yaml "$stage/config.yaml"

# Made in the staging folder and moved into place once complete: a failed run leaves no
# half-made package.
out="$stage/package.msi"
# wixl takes the files named in the source from the working directory.
(cd "$stage" && wixl --arch x64 --define "Version=$version" --output "$out" \
  "$repo/packaging/windows/orvo-agent.wxs")
for table in MsiLockPermissionsEx MsiServiceConfigFailureActions MsiServiceConfig; do
  msibuild "$out" -i "$repo/packaging/windows/$table.idt"
done
# msidbServiceInstallErrorControlVital (32768) + SERVICE_ERROR_NORMAL (1): the installation
# fails if the service cannot be registered (wixl ignores ServiceInstall's Vital).
msibuild "$out" -q "UPDATE \`ServiceInstall\` SET \`ErrorControl\` = 32769 WHERE \`Name\` = 'orvo-agent'"
# msidbComponentAttributes64bit (256) + NeverOverwrite (128) + Permanent (16).
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = 400 WHERE \`Component\` = 'AgentConfig'"
# After the service is installed (InstallServices, 5800), before it could start (StartServices, 5900).
msibuild "$out" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('MsiConfigureServices', 'VersionNT >= 600', 5850)"
# A rebuilt package of the same version replaces the installed one, as WiX's
# AllowSameVersionUpgrades makes it (wixl has no such attribute): the older products' range
# includes this version (msidbUpgradeAttributesVersionMaxInclusive, 512, beside
# MigrateFeatures, 1). Otherwise both would stay installed side by side.
msibuild "$out" -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
msibuild "$out" -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$(msiinfo export "$out" Property | tr -d '\r' | awk -F '\t' '$1 == "UpgradeCode" { print toupper($2) }')', '$version', 513, 'WIX_UPGRADE_DETECTED')"
package="$out_dir/orvo-agent-${version}-x64.msi"
mv -f "$out" "$package"
echo "$package"
