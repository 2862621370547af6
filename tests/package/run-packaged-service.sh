#!/usr/bin/env bash
# Runs the link service of an unpacked skerrow-link-service package as its systemd unit would:
# the unit's ExecStart with the packaged settings (the domain set to share.test), as an
# unprivileged user in the group of the TLS key with CAP_NET_BIND_SERVICE only, the certificate
# put in place by the packaged certbot deploy hook. Then checks what an operator relies on:
# /healthz and /metrics on loopback, the API over TLS on api.<domain>, the redirect on port 80,
# the state in the unit's state directory, and a renewed certificate that the deploy hook hands
# over and the running service serves after the unit's reload, without a restart.
# It runs in a private system (in-private-system.sh), so the fixed ports and system paths clash
# with nothing on the machine.
# Usage: run-packaged-service.sh ROOT   (ROOT: the unpacked package; as root)
set -euo pipefail
root=$(realpath "${1:?usage: run-packaged-service.sh ROOT}")
if [ "${SKERROW_IN_PRIVATE_SYSTEM:-}" != 1 ]; then
  exec "$(dirname "$(realpath "$0")")/in-private-system.sh" "$(realpath "$0")" "$root"
fi

domain=share.test
settings=/etc/default/skerrow-link-service
work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed() {
  echo "run-packaged-service: $*" >&2
  echo "--- service log" >&2
  cat "$work/service.err" >&2 || true
  exit 1
}
# Runs "$@" every tenth of a second until it succeeds, for at most ten seconds.
wait_until() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

systemd-sysusers "$root/usr/lib/sysusers.d/skerrow-link-service.conf"
cp "$root$settings" "$settings"
sed -i "s/^SKERROW_DOMAIN=.*/SKERROW_DOMAIN=$domain/" "$settings"

cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.pem -days 2 -subj "/CN=test authority" 2>/dev/null
printf 'subjectAltName=DNS:*.%s\n' "$domain" >ext
# issue LINEAGE: a certificate for *.<domain> where certbot keeps one; prints its serial.
issue() {
  mkdir -p "$1"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$1/privkey.pem" \
    -out "$1/leaf.csr" -subj "/CN=*.$domain" 2>/dev/null
  openssl x509 -req -in "$1/leaf.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile ext -out "$1/cert.pem" 2>/dev/null
  cat "$1/cert.pem" ca.pem >"$1/fullchain.pem"
  openssl x509 -in "$1/cert.pem" -noout -serial
}
served_serial() {
  openssl s_client -connect 127.0.0.1:443 -servername "api.$domain" </dev/null 2>/dev/null |
    openssl x509 -noout -serial
}
serves() { [ "$(served_serial)" = "$1" ]; }

# systemd's part in the deploy hook: the unit's ExecReload on the running service.
mkdir bin
cat >bin/systemctl <<'EOF'
#!/bin/sh
[ "$*" = "try-reload-or-restart skerrow-link-service" ] || exit 1
[ -s "$SERVICE_PID_FILE" ] || exit 0
MAINPID=$(cat "$SERVICE_PID_FILE")
eval "$(sed -n 's/^ExecReload=//p' "$UNIT")"
EOF
chmod +x bin/systemctl
unit="$root/usr/lib/systemd/system/skerrow-link-service.service"
hook="$root/usr/libexec/skerrow-link-service/certbot-deploy-hook"
deploy() {
  RENEWED_LINEAGE=$1 RENEWED_DOMAINS=$2 PATH="$work/bin:$PATH" SERVICE_PID_FILE="$work/pid" \
    UNIT="$unit" "$hook"
}

first=$(issue "$work/live/first")
deploy "$work/live/first" "*.$domain" || failed "the deploy hook failed"
key=/etc/skerrow-link-service/tls/privkey.pem
[ "$(stat -c %a:%U:%G "$key")" = 640:root:skerrow-tls ] ||
  failed "the deploy hook left the key as $(stat -c %a:%U:%G "$key")"

# Where the unit's user can run it: the unpacked package may sit in a folder only root enters.
chmod 0755 "$work"
cp "$root/usr/sbin/skerrow-link-service" "$work/skerrow-link-service"
# The unit's state directory, as systemd makes it for the unit's user.
mkdir -m 0700 /var/lib/skerrow-link-service
chown nobody /var/lib/skerrow-link-service
# ExecStart with its continuation lines joined and the unit's environment file applied, with the
# unit's supplementary groups and capability.
exec_start=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$unit" | sed -n 's/^ExecStart=//p')
exec_start=${exec_start/\/usr\/sbin\/skerrow-link-service/$work/skerrow-link-service}
groups=$(sed -n 's/^SupplementaryGroups=//p' "$unit" | tr ' ' ',')
caps=$(sed -n 's/^AmbientCapabilities=//p' "$unit" | tr 'A-Z ' 'a-z,' | sed 's/cap_/+/g')
(
  set -a
  # shellcheck source=/dev/null
  . "$settings"
  eval "exec setpriv --reuid=nobody --regid=nogroup --groups=${groups:-nogroup} \
    --inh-caps=-all${caps:+,$caps} --ambient-caps=-all${caps:+,$caps} \
    --bounding-set=-all${caps:+,$caps} $exec_start"
) >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
echo "$service_pid" >"$work/pid"
wait_until grep -q "^skerrow-link-service ports" "$work/service.out" ||
  failed "the service did not announce its ports"

# shellcheck source=/dev/null
. "$settings"
[ "$(curl -sf "http://127.0.0.1:$SKERROW_METRICS_PORT/healthz")" = ok ] || failed "no /healthz"
curl -sf "http://127.0.0.1:$SKERROW_METRICS_PORT/metrics" | grep -q '^skerrow_installs ' ||
  failed "no installs in /metrics"
api=(--cacert ca.pem --resolve "api.$domain:443:127.0.0.1")
curl -sf "${api[@]}" -X POST -H 'X-Skerrow-Device: package-test' "https://api.$domain/v1/install" |
  grep -q '"installId"' || failed "the API did not register an install"
[ -n "$(ls -A /var/lib/skerrow-link-service)" ] || failed "nothing in the state directory"
redirect=$(curl -s -o /dev/null -w '%{redirect_url}' --resolve "api.$domain:80:127.0.0.1" \
  "http://api.$domain/v1/links")
[ "$redirect" = "https://api.$domain/v1/links" ] || failed "port 80 redirects to '$redirect'"

# Certificates for other names on the machine leave the service's alone.
issue "$work/live/other" >/dev/null
deploy "$work/live/other" "other.example" || failed "the deploy hook failed on another name"
serves "$first" || failed "the hook took another name's certificate"
renewed=$(issue "$work/live/renewed")
deploy "$work/live/renewed" "*.$domain" || failed "the deploy hook failed on the renewal"
wait_until serves "$renewed" ||
  failed "the renewed certificate is not served (serving $(served_serial), want $renewed)"
kill -0 "$service_pid" || failed "the service stopped on the reload"
echo "the packaged service runs from its unit and takes renewed certificates"
