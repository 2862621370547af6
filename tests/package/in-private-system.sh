#!/usr/bin/env bash
# Runs a command as root in namespaces of its own that stand in for a fresh machine: a network
# with loopback only, and a private copy of /etc, an empty /var/lib and empty folders for
# packaged systemd units and sysusers files; whatever the command installs, binds or configures
# touches nothing on this machine and is gone when it ends.
# Usage: in-private-system.sh COMMAND [ARG...]
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "in-private-system: needs root, to make namespaces, groups and users" >&2
  exit 1
fi
if [ "${SKERROW_IN_PRIVATE_SYSTEM:-}" != 1 ]; then
  exec unshare --mount --net --propagation private \
    env SKERROW_IN_PRIVATE_SYSTEM=1 "$(realpath "$0")" "$@"
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
ip link set lo up
cp -a /etc "$copy/etc"
mount --bind "$copy/etc" /etc
for folder in /var/lib /usr/lib/systemd/system /usr/lib/sysusers.d; do
  mount -t tmpfs tmpfs "$folder"
done
"$@"
