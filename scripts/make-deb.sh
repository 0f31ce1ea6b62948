#!/usr/bin/env bash
# Builds build/orvo-agent_VERSION_ARCH.deb from an existing build: the binary, the systemd
# unit, the example configuration (as a conffile, mode 0600) and the operator guide.
set -euo pipefail
build="${1:-build}"
version="$("$build/orvo-agent" -version)"
arch="$(dpkg --print-architecture)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
install -D -m 0755 "$build/orvo-agent" "$root/usr/bin/orvo-agent"
strip --strip-unneeded "$root/usr/bin/orvo-agent"
install -D -m 0644 packaging/orvo-agent.service "$root/lib/systemd/system/orvo-agent.service"
install -D -m 0600 packaging/config.example.yaml "$root/etc/orvo-agent/config.yaml"
install -D -m 0644 docs/operating.md "$root/usr/share/doc/orvo-agent/operating.md"
install -d "$root/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" packaging/debian/control.in \
  > "$root/DEBIAN/control"
install -m 0644 packaging/debian/conffiles "$root/DEBIAN/conffiles"
install -m 0755 packaging/debian/postinst packaging/debian/prerm "$root/DEBIAN/"
out="$build/orvo-agent_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$out" >/dev/null
echo "$out"
