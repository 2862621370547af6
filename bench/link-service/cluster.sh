#!/usr/bin/env bash
# The link service on three nodes sharing a PostgreSQL server of the bench's own, on loopback:
#   1. the memory per connected tunnel, two connections each on the cluster, against one
#      connection each on a single node (the baseline): each node's resident memory before and
#      after the tunnel clients connect;
#   2. a visitor request served by a node that holds the link's tunnel (the baseline) against the
#      same request through a node that forwards it to one (req/s and p99 at 1 and 64
#      connections, wrk over TLS with keep-alive);
#   3. the time from a node's death (SIGKILL) to the link serving again through every other node.
# Usage: bench/link-service/cluster.sh BUILD_DIR [SECONDS]
#   (needs wrk, curl, openssl and PostgreSQL 15's server, Debian's postgresql-15)
set -euo pipefail
build=$(realpath "${1:?usage: cluster.sh BUILD_DIR [SECONDS]}")
seconds=${2:-6}
pgbin=/usr/lib/postgresql/15/bin
# Tunnels of the memory figure; each install registers from an address of its own on
# 127.0.1.0/24, as the service limits registrations per address.
tunnels=24
work=$(mktemp -d)
chmod 755 "$work"
pids=()
as_server() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
cleanup() {
  [ -f "$work/tunnel.pids" ] && mapfile -t -O "${#pids[@]}" pids < "$work/tunnel.pids"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -d "$work/server/pg" ] &&
    as_server "$pgbin/pg_ctl" -D "$work/server/pg" -m immediate stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_until() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "cluster: timed out waiting for: $*" >&2
  tail -n 20 ./*.log first/tunnel.log >&2 2>/dev/null || true
  exit 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1"); }
now_ms() { date +%s%3N; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
  -out ca.pem -days 2 -subj "/CN=bench authority" 2>/dev/null
for stem in site peer; do
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $stem.key \
    -out $stem.csr -subj "/CN=$stem" 2>/dev/null
  printf 'subjectAltName=DNS:*.share.test,DNS:share.test,DNS:localhost\n' > ext
  openssl x509 -req -in $stem.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile ext -out $stem.pem 2>/dev/null
done
chmod 644 ./*.key

pg_port=$(free_port)
# The server's data, socket and log in a folder of the account it runs as.
mkdir -p server/pg && chmod 700 server/pg
[ "$(id -u)" = 0 ] && chown -R nobody server
as_server "$pgbin/initdb" -D "$work/server/pg" -U postgres --auth=trust --no-sync >/dev/null
as_server "$pgbin/pg_ctl" -D "$work/server/pg" -l "$work/server/log" -w \
  -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$work/server" \
  start >/dev/null
database="postgresql://postgres@127.0.0.1:$pg_port/postgres"

origin=$(free_port)
# The origin serves the files of its folder: "/" is this page.
echo '<html><title>bench</title><p>hello</p></html>' >index.html
"$build/bin/skerrow_fixture_server" "$origin" 127.0.0.1 bench >origin.log 2>&1 &
pids+=($!)

declare -A https tunnel metrics pid
# Starts node $1 of the cluster, or with "single" a service of one node on its own.
start_node() {
  local name=$1 extra=()
  https[$name]=$(free_port); tunnel[$name]=$(free_port); metrics[$name]=$(free_port)
  if [ "$name" != single ]; then
    local peer; peer=$(free_port)
    extra=(--database "$database" --node "$name" --node-endpoint "localhost:${tunnel[$name]}"
           --peer-port "$peer" --peer-endpoint "localhost:$peer" --peer-cert peer.pem
           --peer-key peer.key --peer-ca ca.pem)
  else
    extra=(--ephemeral)
  fi
  "$build/bin/skerrow-link-service" --domain share.test --tls-cert site.pem --tls-key site.key \
    --https-port "${https[$name]}" --http-port 0 --listen 127.0.0.1 \
    --tunnel-port "${tunnel[$name]}" --tunnel-endpoint "localhost:${tunnel[$name]}" \
    --metrics-port "${metrics[$name]}" "${extra[@]}" >"$name.out" 2>"$name.log" &
  pid[$name]=$!
  pids+=($!)
  wait_until listening "${https[$name]}"
}

# Registers an install at node $1 and starts its tunnel client in folder $2; prints the install's
# authorization.
connect_tunnel() {
  local node=$1 dir=$2 source=${3:-127.0.0.1} ready; ready=$(free_port)
  mkdir -p "$dir"
  curl -sf --interface "$source" --cacert ca.pem --resolve "api.share.test:${https[$node]}:127.0.0.1" -X POST \
    -H 'X-Skerrow-Device: bench' "https://api.share.test:${https[$node]}/v1/install" \
    >"$dir/install.json"
  python3 - "$dir" "$ready" "$origin" <<'PY'
import json, sys
d, metrics, origin = sys.argv[1:]
o = json.load(open(d + '/install.json'))
json.dump(o['credentials'], open(f"{d}/{o['tunnelId']}.json", 'w'))
json.dump({"tunnel": o['tunnelId'], "credentials-file": o['tunnelId'] + '.json',
           "metrics": "127.0.0.1:" + metrics,
           "ingress": [{"service": "http://127.0.0.1:" + origin}]}, open(d + '/config.yml', 'w'))
open(d + '/auth', 'w').write("Bearer " + o['installId'] + "." + o['installToken'])
PY
  (cd "$dir" && SSL_CERT_FILE="$work/ca.pem" exec "$build/libexec/skerrow/cloudflared" tunnel \
     --config "$PWD/config.yml" --no-autoupdate run >tunnel.log 2>&1) &
  echo $! >>"$work/tunnel.pids"
  echo "$ready" >"$dir/ready-port"
}
ready_connections() {
  curl -s "http://127.0.0.1:$(cat "$1/ready-port")/ready" |
    python3 -c 'import json, sys; print(json.load(sys.stdin).get("readyConnections", 0))'
}
ready_is() { test "$(ready_connections "$1")" = "$2"; }
metric() { curl -s "http://127.0.0.1:${metrics[$1]}/metrics" | awk -v n="$2" '$1 == n {print $2}'; }
mint() {
  curl -sf --cacert ca.pem --resolve "api.share.test:${https[$1]}:127.0.0.1" -X POST \
    -H "Authorization: $(cat "$2/auth")" -d '{"port":3000}' \
    "https://api.share.test:${https[$1]}/v1/links" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["host"])'
}
serves() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 --cacert ca.pem \
    --resolve "$2:${https[$1]}:127.0.0.1" "https://$2:${https[$1]}/")" = 200 ]
}

nodes=(n1 n2 n3)
for n in "${nodes[@]}"; do start_node "$n"; done
start_node single
# One tunnel each before the measurement, so that both have made what the first one costs.
connect_tunnel n1 first
connect_tunnel single warm 127.0.2.1
wait_until ready_is first 2
wait_until ready_is warm 1
host=$(mint n1 first)
for n in "${nodes[@]}"; do wait_until serves "$n" "$host"; done
holder=""; forwarder=""
for n in "${nodes[@]}"; do
  if [ "$(metric "$n" skerrow_tunnels_connected)" = 1 ]; then holder=${holder:-$n}; else forwarder=$n; fi
done

echo "1. memory per connected tunnel ($tunnels tunnels)"
cluster_rss() { local t=0; for n in "${nodes[@]}"; do t=$((t + $(rss_kib "${pid[$n]}"))); done; echo $t; }
before_cluster=$(cluster_rss); before_single=$(rss_kib "${pid[single]}")
for i in $(seq "$tunnels"); do
  connect_tunnel n1 "c$i" "127.0.1.$i"
  connect_tunnel single "s$i" "127.0.1.$i"
done
for i in $(seq "$tunnels"); do
  wait_until ready_is "c$i" 2
  wait_until ready_is "s$i" 1
done
# The figures are read once the nodes' memory holds still between two looks.
rss_settled() {
  local first
  first="$(cluster_rss) $(rss_kib "${pid[single]}")"
  sleep 0.2
  [ "$first" = "$(cluster_rss) $(rss_kib "${pid[single]}")" ]
}
wait_until rss_settled
per_cluster=$(( ($(cluster_rss) - before_cluster) / tunnels ))
per_single=$(( ($(rss_kib "${pid[single]}") - before_single) / tunnels ))
printf '   one node, one connection per tunnel (baseline) %5s KiB per tunnel\n' "$per_single"
printf '   three nodes, two connections per tunnel        %5s KiB per tunnel (all nodes), ratio %.2f\n' \
  "$per_cluster" "$(awk -v a="$per_cluster" -v b="$per_single" 'BEGIN {print (b>0)?a/b:0}')"

echo "2. one request, served where the tunnel is (baseline) and forwarded by another node"
run() {
  wrk -t1 -c"$2" -d"${seconds}s" --latency -H "Host: $host" "https://127.0.0.1:${https[$1]}/" 2>&1 |
    awk '/Requests\/sec/ {r=$2} / 99%/ {p=$2} END {print r, p}'
}
to_ms() { awk -v t="$1" 'BEGIN { v=t+0; if (t ~ /us$/) v/=1000; else if (t ~ /ms$/) v=v; else if (t ~ /s$/) v*=1000; printf "%.2f", v }'; }
for c in 1 64; do
  read -r direct_rps direct_p99 < <(run "$holder" "$c")
  read -r forwarded_rps forwarded_p99 < <(run "$forwarder" "$c")
  dp=$(to_ms "$direct_p99"); fp=$(to_ms "$forwarded_p99")
  printf '   c=%-3s direct %9s req/s p99 %7s ms | forwarded %9s req/s p99 %7s ms | ratio req/s %.2f, p99 %.2f\n' \
    "$c" "$direct_rps" "$dp" "$forwarded_rps" "$fp" \
    "$(awk -v a="$forwarded_rps" -v b="$direct_rps" 'BEGIN {print a/b}')" \
    "$(awk -v a="$fp" -v b="$dp" 'BEGIN {print a/b}')"
done

echo "3. from a node's death to the link serving through every other node"
killed_at=$(now_ms)
{ kill -9 "${pid[$holder]}"; wait "${pid[$holder]}"; } 2>/dev/null || true
for n in "${nodes[@]}"; do
  [ "$n" = "$holder" ] && continue
  until serves "$n" "$host"; do sleep 0.02; done
  printf '   through %s: %5s ms\n' "$n" $(( $(now_ms) - killed_at ))
done
