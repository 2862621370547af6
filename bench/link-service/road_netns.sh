#!/usr/bin/env bash
# The whole road in three network namespaces, against what a user would set up instead, each with
# the same app behind it and the same certificate facing the visitor:
#   road:     visitor --TLS--> edge (server) --tunnel: TLS + HTTP/2--> tunnel client (desktop)
#             --> the app's router --> the app
#   ssh:      visitor --TLS--> HAProxy (server) --> sshd's remote forward (server) --SSH-->
#             `ssh -R` (desktop) --> the app
#   pagekite: visitor --TLS--> HAProxy (server) --> PageKite front end (server) --tunnel: TLS-->
#             PageKite back end (desktop) --> the app
#   haproxy:  visitor --TLS--> HAProxy (server) --> the app (desktop): one hop, the floor
# PageKite's own TLS for visitors cannot serve here: the Debian 12 package (1.5.2.201011 on
# Python 3) fails on every ClientHello while reading its SNI (struct.unpack of an int), so HAProxy
# takes the visitor's TLS in front of it. Its tunnel compression is off, as SSH's is by default:
# the app's bytes are all "x", which zlib would shrink to nothing. PageKite paces its loop and
# pauses while its buffers are full, which caps a tunnel's bandwidth by design.
# Visitors are wrk's, kept alive, at 1 and 64 connections: requests per second and p50/p99,
# the median of three rounds that take turns; then h2load over HTTP/2 against the edge and
# HAProxy, at 1 connection of 1 stream and 64 of 10; then one large download by curl (HTTP/1.1)
# each way, stopped after 20 s if it has not come whole, with what it cost the whole machine in
# CPU time per MiB. Prints the road beside HAProxy's one hop (goals: requests/s at least 0.5x,
# p99 at most 2x, download at least 0.8x, CPU per MiB at most 1.5x) and beside the best of the
# alternatives, figure by figure (goals: requests/s and download at least 1.5x, p99 no worse).
# The app answers every request on a connection of its own, as the router asks it to; HAProxy
# runs one thread, as the link service does.
#
# usage: road_netns.sh BUILD_DIR [SECONDS] [DOWNLOAD_MIB]
#   (root; needs wrk, curl, openssl, haproxy, iproute2, and for the other ways openssh-server,
#   openssh-client, pagekite and nghttp2-client's h2load; no system sshd is used or touched)
set -euo pipefail
build=$(realpath "${1:?usage: road_netns.sh BUILD_DIR [SECONDS] [DOWNLOAD_MIB]}")
seconds=${2:-5}
download_bytes=$((${3:-1024} * 1024 * 1024))
# A download that takes longer is stopped and measured on what came by then.
download_limit=20
rounds=3
here=$(dirname "$(realpath "$0")")
# shellcheck source=bench/link-service/netns_lib.sh
source "$here/netns_lib.sh"
# shellcheck source=bench/wrk_figures.sh
source "$here/../wrk_figures.sh"

need_commands wrk:wrk curl:curl openssl:openssl haproxy:haproxy ip:iproute2 ss:iproute2 \
  sshd:openssh-server ssh:openssh-client ssh-keygen:openssh-client pagekite:pagekite \
  h2load:nghttp2-client

readonly https_port=443 tunnel_port=7844 haproxy_port=8443 app_port=3000 router_port=20242
readonly metrics_port=20241
readonly ssh_visitor_port=8444 sshd_port=2222 ssh_forward_port=9000
readonly pagekite_visitor_port=8445 pagekite_port=9080

netns_up
make_certificates
cd "$work"

start_in "$ns_server" service "$build/bin/skerrow-link-service" --domain "$domain" \
  --tls-cert leaf.pem --tls-key leaf.key --https-port "$https_port" --http-port 0 \
  --tunnel-port "$tunnel_port" --state "$work/state.db"
cat leaf.pem leaf.key >haproxy.pem
# One HAProxy for the three ways it fronts; they take turns, so they never share its thread.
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
  bind :$haproxy_port ssl crt $work/haproxy.pem alpn h2,http/1.1
  default_backend app
frontend ssh_visitors
  bind :$ssh_visitor_port ssl crt $work/haproxy.pem alpn h2,http/1.1
  default_backend ssh_forward
frontend pagekite_visitors
  bind :$pagekite_visitor_port ssl crt $work/haproxy.pem alpn h2,http/1.1
  default_backend pagekite_front
backend app
  server app $desktop_address:$app_port
backend ssh_forward
  server ssh 127.0.0.1:$ssh_forward_port
backend pagekite_front
  server pagekite 127.0.0.1:$pagekite_port
EOF
start_in "$ns_server" haproxy haproxy -f "$work/haproxy.cfg" -db
start_in "$ns_desktop" origin "$build/bin/skerrow_bench_app" "$app_port" 0.0.0.0 \
  "$download_bytes"

# An sshd of its own on the server, with keys made here; the desktop forwards a port of the
# server's loopback to the app, as a user of `ssh -R` does.
ssh-keygen -q -t ed25519 -N '' -C bench-host -f ssh_host_key
ssh-keygen -q -t ed25519 -N '' -C bench-desktop -f ssh_key
cp ssh_key.pub authorized_keys
echo "[$server_to_desktop]:$sshd_port $(cat ssh_host_key.pub)" >known_hosts
cat >sshd_config <<EOF
ListenAddress $server_to_desktop:$sshd_port
HostKey $work/ssh_host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowTcpForwarding remote
GatewayPorts no
X11Forwarding no
StrictModes no
LogLevel ERROR
EOF
# sshd insists on its privilege separation directory, which only its system unit makes.
if [ ! -d /run/sshd ]; then
  mkdir -m 755 /run/sshd
  made_dirs+=(/run/sshd)
fi
start_in "$ns_server" sshd "$(command -v sshd)" -D -e -f "$work/sshd_config"
wait_until listening_in "$ns_server" "$https_port"
wait_until listening_in "$ns_server" "$haproxy_port"
wait_until listening_in "$ns_server" "$sshd_port"
wait_until listening_in "$ns_desktop" "$app_port"
start_in "$ns_desktop" ssh ssh -F /dev/null -N -T -p "$sshd_port" -i "$work/ssh_key" \
  -o IdentitiesOnly=yes -o BatchMode=yes -o UserKnownHostsFile="$work/known_hosts" \
  -o StrictHostKeyChecking=yes -o ExitOnForwardFailure=yes \
  -R "127.0.0.1:$ssh_forward_port:127.0.0.1:$app_port" "root@$server_to_desktop"
wait_until listening_in "$ns_server" "$ssh_forward_port"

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

# PageKite serves the link's name, its back end dialling the front end over TLS with the same
# authority the tunnel client trusts.
pagekite_secret=$(openssl rand -hex 16)
start_in "$ns_server" pagekite-front pagekite --clean --nullui --nocrashreport --noprobes \
  --isfrontend --ports="$pagekite_port" --protos=http --nozchunks \
  --domain="http:$host:$pagekite_secret" --tls_endpoint="$domain:$work/haproxy.pem" \
  --logfile=stdio
wait_until listening_in "$ns_server" "$pagekite_port"
start_in "$ns_desktop" pagekite-back pagekite --clean --nullui --nocrashreport --noprobes \
  --frontend="$server_to_desktop:$pagekite_port" --fe_certname="$domain" \
  --ca_certs="$work/ca.pem" --nozchunks \
  --service_on="http:$host:127.0.0.1:$app_port:$pagekite_secret" --logfile=stdio

ways=(road ssh pagekite haproxy)
alternatives=(ssh pagekite)
declare -A urls=([road]="https://$host/" [ssh]="https://$host:$ssh_visitor_port/"
  [pagekite]="https://$host:$pagekite_visitor_port/" [haproxy]="https://$host:$haproxy_port/")
small_answer() { in_ns "$ns_visitor" curl -sfS --cacert "$work/ca.pem" "$1"; }
# PageKite's back end registers a moment after it starts.
wait_until small_answer "${urls[pagekite]}"
for way in "${ways[@]}"; do
  body=$(small_answer "${urls[$way]}")
  [ "$body" = "xxxxxxxxxxxxx" ] || { echo "unexpected answer from $way: $body" >&2; exit 1; }
done

# Prints "<requests/s> <p50 us> <p99 us> <errors>" for one wrk run.
measure() { in_ns "$ns_visitor" wrk -t1 -c"$2" -d"${seconds}s" --latency "$1" | wrk_figures; }

# Prints "<way> <value>" for the alternative with the highest (max) or lowest (min) value of
# the figure in the associative array named $2; a way that measured nothing (0) is not a best.
best_alternative() {
  local -n figures=$2
  local way
  for way in "${alternatives[@]}"; do echo "$way ${figures[$way]}"; done |
    awk '$2 > 0' | if [ "$1" = max ]; then sort -k2,2gr; else sort -k2,2g; fi |
    awk 'END { print (NR ? $0 : "none 0") } NR == 1 { print; exit }'
}

# Runs `MEASURER <url> <extra arguments>` for each of WAYS, taking turns over $rounds rounds, and
# prints the medians under TITLE with each round's figures; leaves the medians in mrps, mp50 and
# mp99 by way.
# usage: rounds_table TITLE MEASURER "EXTRA ARGUMENTS" WAYS...
rounds_table() {
  local title=$1 measurer=$2 extra=$3
  shift 3
  local -a table_ways=("$@")
  local -A rps=() p50=() p99=() errors=()
  local round i way figures r m p e
  declare -gA mrps=() mp50=() mp99=()
  for round in $(seq "$rounds"); do
    for i in "${!table_ways[@]}"; do
      way=${table_ways[$(((i + round) % ${#table_ways[@]}))]}
      # shellcheck disable=SC2086
      figures=$("$measurer" "${urls[$way]}" $extra)
      read -r r m p e <<<"$figures"
      rps[$way]+="$r "
      p50[$way]+="$m "
      p99[$way]+="$p "
      [ "$e" = - ] || errors[$way]+="[$e] "
    done
  done
  echo
  echo "== $title =="
  printf "%-9s %12s %10s %10s   %s\n" way "requests/s" "p50 (us)" "p99 (us)" \
    "rounds (requests/s; p99) errors"
  for way in "${table_ways[@]}"; do
    # shellcheck disable=SC2086
    mrps[$way]=$(median ${rps[$way]})
    # shellcheck disable=SC2086
    mp50[$way]=$(median ${p50[$way]})
    # shellcheck disable=SC2086
    mp99[$way]=$(median ${p99[$way]})
    printf "%-9s %12.0f %10.0f %10.0f   %s; %s %s\n" "$way" "${mrps[$way]}" "${mp50[$way]}" \
      "${mp99[$way]}" "${rps[$way]}" "${p99[$way]}" "${errors[$way]:-}"
  done
}

for way in "${ways[@]}"; do
  in_ns "$ns_visitor" wrk -t1 -c8 -d1s "${urls[$way]}" >/dev/null
done
printf "wrk (HTTP/1.1): 1 thread, keep-alive, %d s per run, median of %d rounds\n" "$seconds" \
  "$rounds"
declare -A road_http1_rps=()
for connections in 1 64; do
  rounds_table "small answer, $connections connections" measure "$connections" "${ways[@]}"
  road_http1_rps[$connections]=${mrps[road]}
  echo "road / haproxy: requests/s $(ratio "${mrps[road]}" "${mrps[haproxy]}") (goal >= 0.5)" \
    "  p50 $(ratio "${mp50[road]}" "${mp50[haproxy]}")" \
    "  p99 $(ratio "${mp99[road]}" "${mp99[haproxy]}") (goal <= 2)"
  read -r best_rps_way best_rps <<<"$(best_alternative max mrps)"
  read -r best_p99_way best_p99 <<<"$(best_alternative min mp99)"
  echo "road / best alternative: requests/s $(ratio "${mrps[road]}" "$best_rps")" \
    "($best_rps_way; goal >= 1.5)   p99 $(ratio "${mp99[road]}" "$best_p99")" \
    "($best_p99_way; goal <= 1)"
done

# Prints "<requests/s> <p50 us> <p99 us> <errors>" like wrk_figures for one h2load run over
# HTTP/2 with $2 connections of $3 streams each, the latencies from its per-request log. A run
# that has not ended well after its time (h2load waits for every stream it opened, also one that
# is never answered) is stopped and counted from its log: the requests that started in time.
measure_h2() {
  local log=$work/h2load.log out status=0
  rm -f "$log"
  out=$(timeout "$((seconds + 15))" ip netns exec "$ns_visitor" h2load -t1 -c"$2" -m"$3" \
    -D"$seconds" --log-file="$log" "$1") || status=$?
  if [ "$status" = 0 ]; then
    grep -q '^Application protocol: h2$' <<<"$out" || { echo "h2load did not speak h2" >&2; return 1; }
  elif [ "$status" != 124 ]; then
    echo "h2load against $1 failed ($status)" >&2
    return 1
  fi
  local latencies in_time=0
  [ "$status" = 0 ] || in_time=$((seconds * 1000000))
  # Each line of the log: start (us since the epoch), status, microseconds to the answer's end.
  latencies=$(sort -n "$log" | awk -v in_time="$in_time" '
    NR == 1 { start = $1 } !in_time || $1 < start + in_time { print $3 }' | sort -n)
  h2load_out=$out awk -v finished="$([ "$status" = 0 ] && echo 1)" -v seconds="$seconds" '
    { v[NR] = $1 }
    END {
      split(ENVIRON["h2load_out"], lines, "\n")
      for (i in lines) {
        split(lines[i], f, " ")
        if (lines[i] ~ /^finished in/) rps = f[4]
        if (lines[i] ~ /^requests:/ && f[10] + f[12] + f[14] > 0)
          errors = f[10] " failed, " f[12] " errored, " f[14] " timeout"
        if (lines[i] ~ /^status codes:/ && f[5] + f[7] + f[9] > 0)
          errors = errors " " (f[5] + f[7] + f[9]) " not 2xx"
      }
      if (!finished) {
        rps = NR / seconds
        errors = "did not end, stopped: counted from its log"
      }
      printf "%s %s %s %s\n", rps + 0, v[int((NR + 1) / 2)] + 0, v[int((NR * 99 + 99) / 100)] + 0,
        (errors == "" ? "-" : errors)
    }' <<<"$latencies"
}

h2_ways=(road haproxy)
for way in "${h2_ways[@]}"; do
  in_ns "$ns_visitor" h2load -t1 -c8 -m10 -D1 "${urls[$way]}" >/dev/null
done
echo
printf "h2load (HTTP/2): 1 thread, %d s per run, median of %d rounds\n" "$seconds" "$rounds"
for load in "1 1" "64 10"; do
  read -r connections streams <<<"$load"
  rounds_table "small answer over h2, $connections connections x $streams streams" measure_h2 \
    "$connections $streams" "${h2_ways[@]}"
  echo "road / haproxy over h2: requests/s $(ratio "${mrps[road]}" "${mrps[haproxy]}")" \
    "  p50 $(ratio "${mp50[road]}" "${mp50[haproxy]}")" \
    "  p99 $(ratio "${mp99[road]}" "${mp99[haproxy]}")" \
    "  road over h2 / road over HTTP/1.1 at $connections connections:" \
    "$(ratio "${mrps[road]}" "${road_http1_rps[$connections]}")"
done

# The machine's busy CPU time so far, all CPUs, in clock ticks (what /proc/stat counts besides
# idle and iowait).
busy_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9; exit }' /proc/stat; }
# The CPU time, in clock ticks, of the programs in the three namespaces so far: what a way costs
# even while other work shares the machine, though without the network's soft interrupts.
namespace_ticks() {
  local ns pid
  for ns in "$ns_server" "$ns_desktop" "$ns_visitor"; do
    for pid in $(ip netns pids "$ns"); do cat "/proc/$pid/stat" 2>/dev/null || true; done
  done | awk '{ sub(/^.*\) /, ""); t += $12 + $13 + $14 + $15 } END { print t + 0 }'
}
ticks_per_second=$(getconf CLK_TCK)

# One large download each way, in turns, over HTTP/1.1 like wrk's visitors; prints bytes per
# second, the CPU time per MiB that the whole machine spent meanwhile (on a machine that runs
# nothing else, what the way costs) and that the programs of the way, visitor and app included,
# spent, in milliseconds, and the MiB that came when the download was stopped at its time limit
# ("-" when it came whole).
download() {
  local before own_before out status=0 TIMEFORMAT='%3U %3S'
  before=$(busy_ticks)
  own_before=$(namespace_ticks)
  # The visitor's curl has ended before the namespaces are counted again: it is timed apart.
  { time in_ns "$ns_visitor" curl -s --http1.1 --max-time "$download_limit" \
    --cacert "$work/ca.pem" -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' \
    "${urls[$1]}download" >"$work/download.out" || status=$?; } 2>"$work/download.time"
  read -r code size speed <"$work/download.out"
  # curl's 28: stopped at the time limit.
  if [ "$code" != 200 ] || { [ "$status" != 0 ] && [ "$status" != 28 ]; } ||
    { [ "$status" = 0 ] && [ "$size" != "$download_bytes" ]; }; then
    echo "download of $1: status $code, $size bytes, curl's exit $status" >&2
    return 1
  fi
  awk -v s="$speed" -v t="$(($(busy_ticks) - before))" -v hz="$ticks_per_second" -v b="$size" \
    -v own="$(($(namespace_ticks) - own_before))" -v visitor="$(cat "$work/download.time")" \
    -v whole="$([ "$status" = 0 ] && echo 1)" 'BEGIN {
      split(visitor, v, " ")
      mib = b / 1048576
      printf "%s %.2f %.2f %s\n", s, t * 1000 / hz / mib, (own * 1000 / hz + (v[1] + v[2]) * 1000) / mib,
        (whole ? "-" : mib)
    }'
}
declare -A speeds=() cpus=() owns=() parts=()
for round in $(seq "$rounds"); do
  for i in "${!ways[@]}"; do
    way=${ways[$(((i + round) % ${#ways[@]}))]}
    figures=$(download "$way")
    read -r speed cpu own part <<<"$figures"
    speeds[$way]+="$speed "
    cpus[$way]+="$cpu "
    owns[$way]+="$own "
    [ "$part" = - ] || parts[$way]+="$part "
  done
done
echo
echo "== one download of $((download_bytes / 1024 / 1024)) MiB, median of $rounds =="
echo "CPU ms per MiB: of the whole machine; of the way's programs, visitor and app included"
printf "%-9s %10s %9s %9s   %s\n" way "MiB/s" machine programs \
  "rounds (bytes/s; machine; programs) MiB when stopped at $download_limit s"
declare -A mspeed=() mcpu=() mown=()
for way in "${ways[@]}"; do
  # shellcheck disable=SC2086
  mspeed[$way]=$(median ${speeds[$way]})
  # shellcheck disable=SC2086
  mcpu[$way]=$(median ${cpus[$way]})
  # shellcheck disable=SC2086
  mown[$way]=$(median ${owns[$way]})
  printf "%-9s %10.0f %9.2f %9.2f   %s; %s; %s %s\n" "$way" \
    "$(awk -v s="${mspeed[$way]}" 'BEGIN { print s / 1048576 }')" "${mcpu[$way]}" \
    "${mown[$way]}" "${speeds[$way]}" "${cpus[$way]}" "${owns[$way]}" "${parts[$way]:-}"
done
echo "road / haproxy: download $(ratio "${mspeed[road]}" "${mspeed[haproxy]}") (goal >= 0.8)" \
  "  CPU per MiB $(ratio "${mcpu[road]}" "${mcpu[haproxy]}") (goal <= 1.5)," \
  "of the programs $(ratio "${mown[road]}" "${mown[haproxy]}")"
read -r best_speed_way best_speed <<<"$(best_alternative max mspeed)"
read -r best_cpu_way best_cpu <<<"$(best_alternative min mcpu)"
read -r best_own_way best_own <<<"$(best_alternative min mown)"
echo "road / best alternative: download $(ratio "${mspeed[road]}" "$best_speed")" \
  "($best_speed_way; goal >= 1.5)   CPU per MiB $(ratio "${mcpu[road]}" "$best_cpu")" \
  "($best_cpu_way), of the programs $(ratio "${mown[road]}" "$best_own") ($best_own_way)"
