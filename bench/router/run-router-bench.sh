#!/usr/bin/env bash
# Router benchmark: wrk on loopback, small and 1 MiB responses, one and 16 connections, seven
# ways in the same run. With one request per connection: the app directly, through LinkRouter,
# through LinkRouter with a passphrase on the link (each request carrying the login cookie),
# through LinkRouter capturing every request into a history, through LinkRouter with one path
# prefix rule on the link (the requests fall outside it, so the link's own app answers), and
# through HAProxy routing by the same header to the same app. Two more ways measure the router
# speaking TLS to an app that serves HTTPS: the router to an HAProxy that ends TLS (a self-signed
# certificate made for the run) in front of the app, against the router to the same HAProxy
# taking plain HTTP. With the client's connections kept from one request to the next
# (the app still closes after each answer): LinkRouter, and HAProxy in its server-close mode,
# which does the same. The ways take turns over three
# rounds, so a change in the machine's load touches all of them alike; each figure is the median
# of its three rounds. Prints requests/s and p99 latency, and their ratios against the direct
# figure, against HAProxy, of the passphrase check, the capture and the prefix rule against the
# plain router, and of TLS to the app against plain HTTP to it.
#
# usage: run-router-bench.sh <dir with skerrow_bench_app and skerrow_bench_router> [seconds]
#                            [sizes, default "small large"]
set -euo pipefail
# shellcheck source=bench/wrk_figures.sh
source "$(dirname "$(realpath "$0")")/../wrk_figures.sh"
bin=${1:?directory of the benchmark executables}
seconds=${2:-5}
sizes=${3:-small large}
rounds=3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port_in_use() { ss -Htln "sport = :$1" | grep -q .; }
# Below the kernel's ephemeral range, and with no socket in any state on it: the tens of
# thousands of connections of an earlier run leave their ports in TIME-WAIT, which a new
# listener cannot bind.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    ss -Htan "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}
wait_for_port() {
  for _ in $(seq 100); do port_in_use "$1" && return 0; sleep 0.05; done
  echo "nothing listens on port $1" >&2; exit 1
}

# wrk gets a CPU of its own and every server (the app, the routers, HAProxy) shares the other,
# so a figure shows what each way costs the machine rather than where the scheduler happened to
# put wrk; unpinned, rounds of one way differ by a fifth on a two-CPU machine.
serve=() load=()
if [ "$(nproc)" -ge 2 ]; then
  serve=(taskset -c 1) load=(taskset -c 0)
fi

app_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_app" "$app_port" & pids+=($!)
wait_for_port "$app_port"

router_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$router_port" "$app_port" >/dev/null & pids+=($!)
wait_for_port "$router_port"

locked_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$locked_port" "$app_port" \
  --passphrase bench-passphrase >"$work/locked.out" & pids+=($!)
wait_for_port "$locked_port"
cookie=$(awk '/^cookie / { print $2 }' "$work/locked.out")

capture_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$capture_port" "$app_port" \
  --history "$work/history" >/dev/null 2>"$work/capture.log" & pids+=($!)
wait_for_port "$capture_port"

prefix_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$prefix_port" "$app_port" \
  --path "/api=$app_port" >/dev/null & pids+=($!)
wait_for_port "$prefix_port"

# The app behind HAProxy, on TLS and on plain HTTP, and a router for each.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=localhost -keyout "$work/app.key" -out "$work/app.crt" 2>/dev/null
cat "$work/app.crt" "$work/app.key" > "$work/app.pem"
app_tls_port=$(free_port)
app_plain_port=$(free_port)
tls_router_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$tls_router_port" "$app_tls_port" --https \
  >/dev/null & pids+=($!)
plain_router_port=$(free_port)
"${serve[@]}" "$bin/skerrow_bench_router" "$plain_router_port" "$app_plain_port" \
  >/dev/null & pids+=($!)
wait_for_port "$tls_router_port"
wait_for_port "$plain_router_port"

haproxy_port=$(free_port)
haproxy_kept_port=$(free_port)
cat > "$work/haproxy.cfg" <<CFG
global
  nbthread 1
  maxconn 4096
defaults
  mode http
  option httpclose
  timeout connect 5s
  timeout client 30s
  timeout server 30s
frontend links
  bind 127.0.0.1:$haproxy_port
  http-request deny deny_status 404 unless { req.hdr(x-skerrow-host) -i bench.test }
  http-request deny deny_status 421 unless { req.hdr(host) -i bench.test }
  default_backend app
backend app
  http-request set-header Host localhost
  http-response set-header Connection close
  server app 127.0.0.1:$app_port
frontend kept
  bind 127.0.0.1:$haproxy_kept_port
  no option httpclose
  option http-server-close
  http-request deny deny_status 404 unless { req.hdr(x-skerrow-host) -i bench.test }
  http-request deny deny_status 421 unless { req.hdr(host) -i bench.test }
  default_backend app-kept
backend app-kept
  no option httpclose
  option http-server-close
  http-request set-header Host localhost
  server app 127.0.0.1:$app_port
frontend app-tls
  bind 127.0.0.1:$app_tls_port ssl crt $work/app.pem
  default_backend app-behind
frontend app-plain
  bind 127.0.0.1:$app_plain_port
  default_backend app-behind
backend app-behind
  server app 127.0.0.1:$app_port
CFG
"${serve[@]}" haproxy -q -f "$work/haproxy.cfg" & pids+=($!)
wait_for_port "$haproxy_port"

cat > "$work/kept.lua" <<'LUA'
wrk.headers["Host"] = "bench.test"
wrk.headers["x-skerrow-host"] = "bench.test"
wrk.headers["cf-connecting-ip"] = "198.51.100.9"
LUA
{ cat "$work/kept.lua"; echo 'wrk.headers["Connection"] = "close"'; } > "$work/headers.lua"
{ cat "$work/headers.lua"; echo "wrk.headers[\"Cookie\"] = \"theme=dark; $cookie\""; } \
  > "$work/locked.lua"

# Prints "<requests/s> <p50 us> <p99 us> <errors>" for one wrk run.
measure() { "${load[@]}" wrk -t1 -c"$2" -d"${seconds}s" --latency -s "$3" "$1" | wrk_figures; }

# The kept ways keep the client's connection from one request to the next; every other way
# asks for one request per connection. The app closes after every answer in all of them.
ways=(direct router locked capture prefix haproxy router-kept haproxy-kept app-plain app-tls)
declare -A ports=([direct]=$app_port [router]=$router_port [locked]=$locked_port
  [capture]=$capture_port [prefix]=$prefix_port [haproxy]=$haproxy_port
  [router-kept]=$router_port [haproxy-kept]=$haproxy_kept_port
  [app-plain]=$plain_router_port [app-tls]=$tls_router_port)
declare -A scripts=([direct]=$work/headers.lua [router]=$work/headers.lua
  [locked]=$work/locked.lua [capture]=$work/headers.lua [prefix]=$work/headers.lua
  [haproxy]=$work/headers.lua [router-kept]=$work/kept.lua [haproxy-kept]=$work/kept.lua
  [app-plain]=$work/headers.lua [app-tls]=$work/headers.lua)

printf "wrk: 1 thread, %d s per run, median of %d rounds%s\n" "$seconds" "$rounds" \
  "${load:+, wrk on CPU 0 and the servers on CPU 1}"
for size in $sizes; do
  path=/; [ "$size" = large ] && path=/large
  label="small response"; [ "$size" = large ] && label="1 MiB response"
  # A short warm-up of each way, so first-connection effects stay out of the figures.
  for way in "${ways[@]}"; do
    "${load[@]}" wrk -t1 -c4 -d1s -s "${scripts[$way]}" "http://127.0.0.1:${ports[$way]}$path" \
      >/dev/null
  done
  for connections in 1 16; do
    declare -A rps=() p99=() errors=()
    for round in $(seq "$rounds"); do
      # Each round starts with a different way.
      for i in "${!ways[@]}"; do
        way=${ways[$(((i + round) % ${#ways[@]}))]}
        read -r r _ p e <<<"$(measure "http://127.0.0.1:${ports[$way]}$path" "$connections" \
          "${scripts[$way]}")"
        rps[$way]+="$r "
        p99[$way]+="$p "
        [ "$e" = - ] || errors[$way]+="[$e] "
      done
    done
    declare -A mrps=() mp99=()
    echo
    echo "== $label, $connections connections =="
    printf "%-12s %12s %12s   %s\n" way "requests/s" "p99 (us)" "rounds (requests/s; p99) errors"
    for way in "${ways[@]}"; do
      # shellcheck disable=SC2086
      mrps[$way]=$(median ${rps[$way]})
      # shellcheck disable=SC2086
      mp99[$way]=$(median ${p99[$way]})
      printf "%-12s %12.0f %12.0f   %s; %s %s\n" "$way" "${mrps[$way]}" "${mp99[$way]}" \
        "${rps[$way]}" "${p99[$way]}" "${errors[$way]:-}"
    done
    echo "capture / router: requests/s $(ratio "${mrps[capture]}" "${mrps[router]}")   p99 $(ratio "${mp99[capture]}" "${mp99[router]}")"
    echo "router / direct:  requests/s $(ratio "${mrps[router]}" "${mrps[direct]}")   p99 $(ratio "${mp99[router]}" "${mp99[direct]}")"
    echo "router / haproxy: requests/s $(ratio "${mrps[router]}" "${mrps[haproxy]}")   p99 $(ratio "${mp99[router]}" "${mp99[haproxy]}")"
    echo "locked / router:  requests/s $(ratio "${mrps[locked]}" "${mrps[router]}")   p99 $(ratio "${mp99[locked]}" "${mp99[router]}")"
    echo "prefix / router:  requests/s $(ratio "${mrps[prefix]}" "${mrps[router]}")   p99 $(ratio "${mp99[prefix]}" "${mp99[router]}")"
    echo "app TLS / app plain (both behind HAProxy): requests/s $(ratio "${mrps[app-tls]}" "${mrps[app-plain]}")   p99 $(ratio "${mp99[app-tls]}" "${mp99[app-plain]}")"
    echo "router / haproxy, kept connections: requests/s $(ratio "${mrps[router-kept]}" "${mrps[haproxy-kept]}")   p99 $(ratio "${mp99[router-kept]}" "${mp99[haproxy-kept]}")"
    echo "haproxy / direct: requests/s $(ratio "${mrps[haproxy]}" "${mrps[direct]}")   p99 $(ratio "${mp99[haproxy]}" "${mp99[direct]}")"
    unset rps p99 errors mrps mp99
  done
done
echo
tail -n 1 "$work/capture.log"
