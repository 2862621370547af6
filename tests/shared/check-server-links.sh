#!/usr/bin/env bash
# The link service and the tunnel client run on servers: neither may link a desktop library,
# whether it reaches them through their own targets or through a library they depend on. Reads
# each program's link step in the build graph (what the target graph asks for, before the linker
# drops what is unused) and its NEEDED entries (what the program loads).
# Usage: check-server-links.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-server-links.sh BUILD_DIR}
desktop='Qt6Gui|Qt6Widgets|Qt6DBus|Qt6Svg|libxcb|libX11|libGL|logind|skerrow_platform|skerrow_app'
status=0
for program in bin/skerrow-link-service libexec/skerrow/cloudflared; do
  link=$(awk -v target="build $program:" 'index($0, target) == 1 { found = 1 }
    found && /^  LINK_LIBRARIES/ { print; exit }' "$build/build.ninja")
  if [ -z "$link" ]; then
    echo "$program: no link step in $build/build.ninja"
    status=1
    continue
  fi
  if grep -Eo "$desktop" <<<"$link" | sort -u | grep .; then
    echo "$program: the build links the desktop libraries above"
    status=1
  fi
  if readelf -d "$build/$program" | grep NEEDED | grep -E "$desktop"; then
    echo "$program: loads the desktop libraries above"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "the link service and the tunnel client link no desktop library"
exit "$status"
