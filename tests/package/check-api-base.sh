#!/usr/bin/env bash
# Configures the project with each SKERROW_API_BASE of a table: an accepted origin is what the
# app is compiled with (the build profile header), anything else stops the configure with a
# message that says what is wanted.
# Usage: check-api-base.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "${1:?usage: check-api-base.sh SOURCE_DIR}")
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
header="$build/src/platform/include/platform/BuildProfile.h"
status=0

configure() {
  rm -f "$header"
  cmake -S "$source_dir" -B "$build" -G Ninja -DSKERROW_PROFILE="$1" -DSKERROW_API_BASE="$2" \
    -DSKERROW_BUILD_TESTS=OFF -DSKERROW_BUILD_BENCH=OFF >"$build/configure.log" 2>&1
}
constant() { sed -n "s/.*constexpr char $1\[\] = \"\(.*\)\";/\1/p" "$header"; }

# profile | given | apiBase compiled in | public scheme
while IFS='|' read -r profile given api scheme; do
  if ! configure "$profile" "$given"; then
    echo "SKERROW_PROFILE=$profile SKERROW_API_BASE='$given' did not configure:"
    cat "$build/configure.log"
    status=1
  elif [ "$(constant apiBase)" != "$api" ] || [ "$(constant publicScheme)" != "$scheme" ]; then
    echo "SKERROW_PROFILE=$profile SKERROW_API_BASE='$given' built in" \
      "apiBase '$(constant apiBase)', publicScheme '$(constant publicScheme)'"
    status=1
  fi
done <<'TABLE'
production|https://api.example.org|https://api.example.org|https://
production|https://api.share-1.example.org:8443|https://api.share-1.example.org:8443|https://
production||https://api.skerrow.dev|https://
local||http://127.0.0.1:20250|http://
TABLE

# profile | given | what the message says
while IFS='|' read -r profile given message; do
  if configure "$profile" "$given"; then
    echo "SKERROW_PROFILE=$profile SKERROW_API_BASE='$given' configured; it should not"
    status=1
  elif ! tr '\n' ' ' <"$build/configure.log" | tr -s ' ' | grep -qF "$message"; then
    echo "SKERROW_PROFILE=$profile SKERROW_API_BASE='$given' failed without saying '$message':"
    cat "$build/configure.log"
    status=1
  fi
done <<'TABLE'
production|http://api.example.org|must be the link service's HTTPS origin
production|https://api.example.org/|must be the link service's HTTPS origin
production|https://api.example.org/v1|must be the link service's HTTPS origin
production|https://API.example.org|must be the link service's HTTPS origin
production|https://203.0.113.5|must be the link service's HTTPS origin
production|https://user@api.example.org|must be the link service's HTTPS origin
production|https://api.example.org:0|must be the link service's HTTPS origin
production|https://api.example.org:65536|must be the link service's HTTPS origin
production|https://api.example.org";|must be the link service's HTTPS origin
local|https://api.example.org|the local profile always talks to the local link service
TABLE
exit $status
