#!/usr/bin/env bash
# The link service's memory with many connected tunnels and many idle visitor connections, in
# network namespaces: the service alone in the server namespace, and in the visitor namespace
# the crowd (skerrow_bench_crowd), which registers the installs from many source addresses (the
# service allows ten registrations per address an hour, and at most 256 connections per visitor
# address), connects a tunnel per install that answers over HTTP/2, shares a link per install and
# holds the visitors, each kept alive after one answered request. Prints the service's RSS and
# PSS before, with the tunnels and with the visitors.
#
# usage: server_memory.sh BUILD_DIR [INSTALLS] [VISITORS]   (root; needs openssl, iproute2)
set -euo pipefail
build=$(realpath "${1:?usage: server_memory.sh BUILD_DIR [INSTALLS] [VISITORS]}")
installs=${2:-1000}
visitors=${3:-10000}
here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/link-service/netns_lib.sh
source "$here/netns_lib.sh"

readonly https_port=443 tunnel_port=7844
# Registrations allowed per address and hour, and visitor connections per address, with room.
readonly registrations_per_address=10 visitors_per_address=200
sources=$(((installs + registrations_per_address - 1) / registrations_per_address))
by_visitors=$(((visitors + visitors_per_address - 1) / visitors_per_address))
[ "$by_visitors" -gt "$sources" ] && sources=$by_visitors
if [ "$sources" -gt 250 ]; then
  echo "server_memory: $sources source addresses wanted, at most 250" >&2
  exit 2
fi

netns_up
add_visitor_addresses "$sources"
make_certificates
cd "$work"

# The service is started as a public server would be, in a shell that may hold as many
# descriptors as the machine's hard limit allows; it raises its own soft limit to it.
start_in "$ns_server" service "$build/bin/skerrow-link-service" --domain "$domain" \
  --tls-cert leaf.pem --tls-key leaf.key --https-port "$https_port" --http-port 0 \
  --tunnel-port "$tunnel_port" --state "$work/state.db"
service_pid=${pids[-1]}
wait_until listening_in "$ns_server" "$https_port"
grep -m1 'open file limit' service.log

echo "$installs tunnels, $visitors idle visitors, from $sources addresses"
# The crowd holds a descriptor per tunnel and per visitor. The inner shell expands its own
# limit, hence the single quotes.
# shellcheck disable=SC2016
in_ns "$ns_visitor" bash -c 'ulimit -n "$(ulimit -Hn)" && exec "$@"' crowd \
  "$build/bin/skerrow_bench_crowd" "$server_to_visitor" "$https_port" "$tunnel_port" \
  "$domain" "$work/ca.pem" 10.201.3.1 "$sources" "$installs" "$visitors" "$service_pid"
