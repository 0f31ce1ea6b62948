#!/usr/bin/env bash
# Builds orvo-agent_VERSION_ARCH.deb from an existing build: the binary, the systemd unit with
# its start condition, the configuration with every default (a conffile readable by root
# only), /opt/orvo-agent and the operator guides. Usage: make-deb.sh [BUILD [OUT_DIR]]
# (default build, and OUT_DIR = BUILD); prints the package's path.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
out_dir="$(cd "${2:-$build}" && pwd)"
cd "$(dirname "$0")/.."
version="$("$build/orvo-agent" -version)"
arch="$(dpkg --print-architecture)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
install -D -m 0755 "$build/orvo-agent" "$root/usr/bin/orvo-agent"
strip --strip-unneeded "$root/usr/bin/orvo-agent"
install -D -m 0755 packaging/has-server "$root/usr/libexec/orvo-agent/has-server"
install -D -m 0644 packaging/orvo-agent.service "$root/lib/systemd/system/orvo-agent.service"
install -D -m 0600 packaging/config.yaml "$root/etc/orvo-agent/config.yaml"
install -d -m 0755 "$root/opt/orvo-agent"
install -D -m 0644 -t "$root/usr/share/doc/orvo-agent" docs/operating.md docs/configuration.md
install -d "$root/DEBIAN"
installed_kib="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_kib/" \
  packaging/debian/control.in > "$root/DEBIAN/control"
install -m 0644 packaging/debian/conffiles "$root/DEBIAN/conffiles"
install -m 0755 packaging/debian/postinst packaging/debian/prerm "$root/DEBIAN/"
out="$out_dir/orvo-agent_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$out" >/dev/null
echo "$out"
