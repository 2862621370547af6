#!/usr/bin/env bash
# The whole road in three network namespaces, against HAProxy doing the same job in one hop:
#   road:    visitor --TLS--> edge (server) --tunnel: TLS + HTTP/2--> tunnel client (desktop)
#            --> the app's router --> the app
#   HAProxy: visitor --TLS--> HAProxy (server, same certificate) --> the app (desktop)
# Visitors are wrk's, kept alive, at 1 and 64 connections: requests per second and p50/p99,
# the median of three rounds that take turns; then one large download by curl each way. Prints
# each figure beside HAProxy's and the ratios (goals: requests/s at least 0.5x, p99 at most 2x,
# download at least 0.8x), and what the download cost the machine in CPU time per MiB.
# The app answers every request on a connection of its own, as the router asks it to; HAProxy
# runs one thread, as the link service does.
#
# usage: road_netns.sh BUILD_DIR [SECONDS] [DOWNLOAD_MIB]
#   (root; needs wrk, curl, openssl, haproxy, iproute2)
set -euo pipefail
build=$(realpath "${1:?usage: road_netns.sh BUILD_DIR [SECONDS] [DOWNLOAD_MIB]}")
seconds=${2:-5}
download_bytes=$((${3:-1024} * 1024 * 1024))
rounds=3
here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/link-service/netns_lib.sh
source "$here/netns_lib.sh"
# shellcheck source=bench/wrk_figures.sh
source "$here/../wrk_figures.sh"

readonly https_port=443 tunnel_port=7844 haproxy_port=8443 app_port=3000 router_port=20242
readonly metrics_port=20241

netns_up
make_certificates
cd "$work"

start_in "$ns_server" service "$build/bin/skerrow-link-service" --domain "$domain" \
  --tls-cert leaf.pem --tls-key leaf.key --https-port "$https_port" --http-port 0 \
  --tunnel-port "$tunnel_port" --state "$work/state.db"
cat leaf.pem leaf.key >haproxy.pem
cat >haproxy.cfg <<EOF
global
  nbthread 1
  maxconn 4096
defaults
  mode http
  timeout connect 5s
  timeout client 30s
  timeout server 30s
frontend visitors
  bind :$haproxy_port ssl crt $work/haproxy.pem
  default_backend app
backend app
  server app $desktop_address:$app_port
EOF
start_in "$ns_server" haproxy haproxy -f "$work/haproxy.cfg" -db
start_in "$ns_desktop" origin "$build/bin/skerrow_bench_app" "$app_port" 0.0.0.0 \
  "$download_bytes"
wait_until listening_in "$ns_server" "$https_port"
wait_until listening_in "$ns_server" "$haproxy_port"
wait_until listening_in "$ns_desktop" "$app_port"

# The desktop registers, starts its tunnel client and shares a link, as the app does.
api() { in_ns "$ns_desktop" curl -sfS --cacert "$work/ca.pem" "$@"; }
api -X POST -H 'X-Skerrow-Device: bench' "https://api.$domain/v1/install" >install.json
python3 - "$work" "$metrics_port" "$router_port" <<'PY'
import json, sys
work, metrics, router = sys.argv[1:]
o = json.load(open(work + '/install.json'))
json.dump(o['credentials'], open(f"{work}/{o['tunnelId']}.json", 'w'))
json.dump({"tunnel": o['tunnelId'], "credentials-file": f"{work}/{o['tunnelId']}.json",
           "metrics": "127.0.0.1:" + metrics,
           "ingress": [{"service": "http://127.0.0.1:" + router}]},
          open(work + '/config.yml', 'w'))
open(work + '/auth', 'w').write("Bearer " + o['installId'] + "." + o['installToken'])
PY
start_in "$ns_desktop" tunnel env SSL_CERT_FILE="$work/ca.pem" \
  "$build/libexec/skerrow/cloudflared" tunnel --config "$work/config.yml" --no-autoupdate run
wait_until in_ns "$ns_desktop" curl -sf "http://127.0.0.1:$metrics_port/ready"
host=$(api -X POST -H "Authorization: $(cat auth)" -d "{\"port\":$app_port}" \
  "https://api.$domain/v1/links" | python3 -c 'import json, sys; print(json.load(sys.stdin)["host"])')
start_in "$ns_desktop" router "$build/bin/skerrow_bench_router" "$router_port" "$app_port" \
  --host "$host"
wait_until listening_in "$ns_desktop" "$router_port"
echo "$server_to_visitor $host" >>"/etc/netns/$ns_visitor/hosts"

road_url="https://$host/"
haproxy_url="https://$host:$haproxy_port/"
for url in "$road_url" "$haproxy_url"; do
  body=$(in_ns "$ns_visitor" curl -sfS --cacert "$work/ca.pem" "$url")
  [ "$body" = "xxxxxxxxxxxxx" ] || { echo "unexpected answer from $url: $body" >&2; exit 1; }
done

# Prints "<requests/s> <p50 us> <p99 us> <errors>" for one wrk run.
measure() { in_ns "$ns_visitor" wrk -t1 -c"$2" -d"${seconds}s" --latency "$1" | wrk_figures; }

ways=(road haproxy)
declare -A urls=([road]=$road_url [haproxy]=$haproxy_url)
for way in "${ways[@]}"; do
  in_ns "$ns_visitor" wrk -t1 -c8 -d1s "${urls[$way]}" >/dev/null
done
printf "wrk: 1 thread, keep-alive, %d s per run, median of %d rounds\n" "$seconds" "$rounds"
for connections in 1 64; do
  declare -A rps=() p50=() p99=() errors=()
  for round in $(seq "$rounds"); do
    for i in "${!ways[@]}"; do
      way=${ways[$(((i + round) % ${#ways[@]}))]}
      read -r r m p e <<<"$(measure "${urls[$way]}" "$connections")"
      rps[$way]+="$r "
      p50[$way]+="$m "
      p99[$way]+="$p "
      [ "$e" = - ] || errors[$way]+="[$e] "
    done
  done
  declare -A mrps=() mp50=() mp99=()
  echo
  echo "== small answer, $connections connections =="
  printf "%-8s %12s %10s %10s   %s\n" way "requests/s" "p50 (us)" "p99 (us)" \
    "rounds (requests/s; p99) errors"
  for way in "${ways[@]}"; do
    # shellcheck disable=SC2086
    mrps[$way]=$(median ${rps[$way]})
    # shellcheck disable=SC2086
    mp50[$way]=$(median ${p50[$way]})
    # shellcheck disable=SC2086
    mp99[$way]=$(median ${p99[$way]})
    printf "%-8s %12.0f %10.0f %10.0f   %s; %s %s\n" "$way" "${mrps[$way]}" "${mp50[$way]}" \
      "${mp99[$way]}" "${rps[$way]}" "${p99[$way]}" "${errors[$way]:-}"
  done
  echo "road / haproxy: requests/s $(ratio "${mrps[road]}" "${mrps[haproxy]}") (goal >= 0.5)" \
    "  p50 $(ratio "${mp50[road]}" "${mp50[haproxy]}")" \
    "  p99 $(ratio "${mp99[road]}" "${mp99[haproxy]}") (goal <= 2)"
  unset rps p50 p99 errors mrps mp50 mp99
done

# The machine's busy CPU time so far, all CPUs, in clock ticks (what /proc/stat counts besides
# idle and iowait).
busy_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9; exit }' /proc/stat; }
ticks_per_second=$(getconf CLK_TCK)

# One large download each way, in turns; prints bytes per second and the CPU time the whole
# machine spent per MiB meanwhile, visitor and app included, in milliseconds: on a machine that
# runs nothing else, what the way costs.
download() {
  local before
  before=$(busy_ticks)
  in_ns "$ns_visitor" curl -sfS --cacert "$work/ca.pem" -o /dev/null \
    -w '%{size_download} %{speed_download}\n' "${urls[$1]}download" | {
    read -r size speed
    [ "$size" = "$download_bytes" ] || { echo "download of $1 is $size bytes" >&2; exit 1; }
    awk -v s="$speed" -v t="$(($(busy_ticks) - before))" -v hz="$ticks_per_second" \
      -v b="$size" 'BEGIN { printf "%s %.2f\n", s, t * 1000 / hz / (b / 1048576) }'
  }
}
declare -A speeds=() cpus=()
for round in $(seq "$rounds"); do
  for i in "${!ways[@]}"; do
    way=${ways[$(((i + round) % ${#ways[@]}))]}
    read -r speed cpu <<<"$(download "$way")"
    speeds[$way]+="$speed "
    cpus[$way]+="$cpu "
  done
done
echo
echo "== one download of $((download_bytes / 1024 / 1024)) MiB, median of $rounds =="
printf "%-8s %10s %16s   %s\n" way "MiB/s" "CPU ms per MiB" "rounds (bytes/s; CPU ms per MiB)"
declare -A mspeed=() mcpu=()
for way in "${ways[@]}"; do
  # shellcheck disable=SC2086
  mspeed[$way]=$(median ${speeds[$way]})
  # shellcheck disable=SC2086
  mcpu[$way]=$(median ${cpus[$way]})
  printf "%-8s %10.0f %16.2f   %s; %s\n" "$way" \
    "$(awk -v s="${mspeed[$way]}" 'BEGIN { print s / 1048576 }')" "${mcpu[$way]}" \
    "${speeds[$way]}" "${cpus[$way]}"
done
echo "road / haproxy: download $(ratio "${mspeed[road]}" "${mspeed[haproxy]}") (goal >= 0.8)" \
  "  CPU per MiB $(ratio "${mcpu[road]}" "${mcpu[haproxy]}")"
