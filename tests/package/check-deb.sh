#!/usr/bin/env bash
# Makes both .deb packages from a build tree with one CPack run and checks them: each package's
# files are in their standard places and in one package only, the declared dependencies name the
# Debian packages each needs, the link service's maintainer scripts and settings are declared
# and its scripts do their part on install, upgrade, removal and purge, its unit passes systemd's
# checks and keeps its sandbox, the packaged service runs from the unit's command line, and
# lintian reports no errors (for the link service, no warnings either).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
# The README installs the app with this pattern; the service's package must not match it.
app=$(find "$out" -maxdepth 1 -name 'skerrow_*.deb')
service=$(find "$out" -maxdepth 1 -name 'skerrow-link-service_*.deb')
debs=$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)
if [ -z "$app" ] || [ -z "$service" ] || [ "$debs" -ne 2 ]; then
  echo "expected skerrow_*.deb and skerrow-link-service_*.deb, CPack made:"
  ls "$out"
  exit 1
fi

status=0
fail() {
  echo "$*"
  status=1
}
files_of() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
# expect_files DEB FILE...: each file is in the package.
expect_files() {
  local deb=$1 contents
  shift
  contents=$(files_of "$deb")
  for file in "$@"; do
    grep -qxF "$file" <<<"$contents" || fail "missing from $(basename "$deb"): $file"
  done
}
# expect_depends DEB PACKAGE...: each package is named in the package's Depends.
expect_depends() {
  local deb=$1 depends
  shift
  depends=$(dpkg-deb --field "$deb" Depends)
  for package in "$@"; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" ||
      fail "$(basename "$deb") does not depend on $package (Depends: $depends)"
  done
}

expect_files "$app" \
  ./usr/bin/skerrow \
  ./usr/libexec/skerrow/cloudflared \
  ./usr/share/applications/dev.skerrow.Skerrow.desktop \
  ./usr/share/dbus-1/services/dev.skerrow.Skerrow.service \
  ./usr/share/man/man1/skerrow.1.gz \
  ./usr/share/bash-completion/completions/skerrow \
  ./usr/share/icons/hicolor/scalable/apps/dev.skerrow.Skerrow.svg \
  ./usr/share/metainfo/dev.skerrow.Skerrow.metainfo.xml \
  ./usr/share/doc/skerrow/copyright \
  ./usr/share/doc/skerrow/changelog.gz
# The app talks to the link service its build was configured for.
api_base=$(sed -n 's/.*constexpr char apiBase\[\] = "\(.*\)";/\1/p' \
  "$build_dir/src/platform/include/platform/BuildProfile.h")
dpkg-deb --fsys-tarfile "$app" | tar -xO ./usr/bin/skerrow >"$out/skerrow"
grep -qaF "$api_base" "$out/skerrow" ||
  fail "the packaged app does not carry the build's link service '$api_base'"
expect_depends "$app" libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 \
  lsof procps qt6-qpa-plugins

expect_files "$service" \
  ./usr/sbin/skerrow-link-service \
  ./usr/lib/systemd/system/skerrow-link-service.service \
  ./usr/lib/sysusers.d/skerrow-link-service.conf \
  ./etc/default/skerrow-link-service \
  ./usr/libexec/skerrow-link-service/certbot-deploy-hook \
  ./usr/share/man/man8/skerrow-link-service.8.gz \
  ./usr/share/doc/skerrow-link-service/copyright \
  ./usr/share/doc/skerrow-link-service/changelog.gz
expect_depends "$service" libqt6core6 libqt6network6 libsqlite3-0 systemd
# Every dependency is a package that apt can install here (scripts/test.sh asks this of the app's).
apt-get install --simulate "$service" >"$out/apt.log" 2>&1 ||
  fail "apt would not install the service's package: $(cat "$out/apt.log")"

# A file in both packages makes dpkg refuse to install the second one.
shared=$(comm -12 <(files_of "$app") <(files_of "$service"))
[ -z "$shared" ] || fail "in both packages: $shared"

control="$out/control"
dpkg-deb --control "$service" "$control"
grep -qxF /etc/default/skerrow-link-service "$control/conffiles" ||
  fail "the service's settings are not a conffile"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "the service's package has no executable $script"
done

root="$out/service-root"
dpkg-deb --extract "$service" "$root"
unit="$root/usr/lib/systemd/system/skerrow-link-service.service"
# verify looks for the unit's executable on the machine: point it at the packaged one.
sed "s|/usr/sbin/skerrow-link-service|$root/usr/sbin/skerrow-link-service|" "$unit" \
  >"$out/skerrow-link-service.service"
if ! verify=$(systemd-analyze verify --man=no "$out/skerrow-link-service.service" 2>&1) ||
  [ -n "$verify" ]; then
  fail "systemd-analyze verify finds fault with the unit: $verify"
fi
# The sandbox keeps the exposure that systemd rates it at today (1.6 of 10).
systemd-analyze security --offline=true --threshold=20 "$out/skerrow-link-service.service" \
  >"$out/security.log" 2>&1 || fail "the unit's sandbox is weaker: $(tail -n 1 "$out/security.log")"
"$here/run-packaged-service.sh" "$root" || fail "the packaged service does not run from its unit"
"$here/run-maintainer-scripts.sh" "$root" "$control" ||
  fail "the maintainer scripts do not install, upgrade, remove or purge the service as they should"

if ! lintian --fail-on error --tag-display-limit 0 "$app"; then
  fail "lintian reports errors in the app's package"
fi
if ! lintian --fail-on error,warning --tag-display-limit 0 "$service"; then
  fail "lintian reports errors or warnings in the service's package"
fi
exit $status
