#!/usr/bin/env bash
# Puts the unit and sysusers file of an unpacked skerrow-link-service package in place and runs
# its maintainer scripts in the order dpkg does, on a machine where systemd is not running:
# installing makes the group of the TLS key and leaves the unit disabled, an upgrade keeps the
# operator's `systemctl enable`, a removal keeps the state, and a purge removes the enablement,
# the state directory and the certificate copies. In a private system (in-private-system.sh).
# Usage: run-maintainer-scripts.sh ROOT CONTROL   (the unpacked package and its control files)
set -euo pipefail
root=$(realpath "${1:?usage: run-maintainer-scripts.sh ROOT CONTROL}")
control=$(realpath "${2:?usage: run-maintainer-scripts.sh ROOT CONTROL}")
if [ "${SKERROW_IN_PRIVATE_SYSTEM:-}" != 1 ]; then
  exec "$(dirname "$(realpath "$0")")/in-private-system.sh" "$(realpath "$0")" "$root" "$control"
fi

unit=skerrow-link-service.service
enabled=/etc/systemd/system/multi-user.target.wants/$unit
state=/var/lib/skerrow-link-service
status=0
fail() {
  echo "run-maintainer-scripts: $*" >&2
  status=1
}
# run SCRIPT ARG...: one maintainer script as dpkg runs it, with dpkg's variables (the helpers
# the scripts call refuse to act without them); it must succeed.
run() {
  DPKG_MAINTSCRIPT_PACKAGE=skerrow-link-service DPKG_MAINTSCRIPT_NAME=$1 \
    DPKG_MAINTSCRIPT_ARCH=$(dpkg --print-architecture) "$control/$1" "${@:2}" ||
    fail "$1 ${*:2} failed"
}

cp "$root/usr/lib/systemd/system/$unit" /usr/lib/systemd/system/
cp "$root/usr/lib/sysusers.d/skerrow-link-service.conf" /usr/lib/sysusers.d/
run postinst configure
getent group skerrow-tls >/dev/null || fail "installing made no group skerrow-tls"
[ ! -e "$enabled" ] || fail "installing enabled the unit"

# What the operator and the running service leave behind.
systemctl enable "$unit" 2>/dev/null
mkdir -p /var/lib/private/skerrow-link-service /etc/skerrow-link-service/tls
ln -s private/skerrow-link-service "$state"
touch "$state/state.db" /etc/skerrow-link-service/tls/privkey.pem

run prerm upgrade 0.1.0
run postinst configure 0.1.0
[ -L "$enabled" ] || fail "an upgrade disabled the unit"

run prerm remove
rm "/usr/lib/systemd/system/$unit" /usr/lib/sysusers.d/skerrow-link-service.conf
run postrm remove
[ -e "$state/state.db" ] || fail "removing the package deleted the installs and links"

run postrm purge
for left in "$enabled" "$state" /var/lib/private/skerrow-link-service /etc/skerrow-link-service; do
  if [ -e "$left" ] || [ -L "$left" ]; then fail "purging left $left"; fi
done
exit $status
