# Sourced by the link service's namespace benchmarks: three machines on one, made here and
# removed on exit, also when a step fails.
#   server  10.201.1.1 (towards the desktop) and 10.201.2.1 (towards the visitors)
#   desktop 10.201.1.2
#   visitor 10.201.2.2, plus any addresses a benchmark adds
# Each namespace resolves names through its own hosts file (/etc/netns/<name>/hosts, which
# `ip netns exec` puts in place of /etc/hosts). Needs root, iproute2 and openssl.
# shellcheck shell=bash

readonly server_to_desktop=10.201.1.1 desktop_address=10.201.1.2
readonly server_to_visitor=10.201.2.1 visitor_address=10.201.2.2
readonly domain=share.test

# The namespaces carry the script's pid, so that runs side by side (or another suite's) never meet.
ns_server=skr-$$-server
ns_desktop=skr-$$-desktop
ns_visitor=skr-$$-visitor
pids=()
# Directories a benchmark had to make outside $work, removed on exit if still empty.
made_dirs=()
work=$(mktemp -d)

netns_cleanup() {
  local status=$? pid log dir
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] && { echo "--- $(basename "$log"), last lines:"; tail -n 15 "$log"; } >&2
    done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # What those started in turn (sshd's session processes) lives only in these namespaces.
  for ns in "$ns_server" "$ns_desktop" "$ns_visitor"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  for ns in "$ns_server" "$ns_desktop" "$ns_visitor"; do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  for dir in "${made_dirs[@]}"; do rmdir "$dir" 2>/dev/null || true; done
  rm -rf "$work"
}
trap netns_cleanup EXIT
trap 'exit 130' INT TERM

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Fails, naming what is missing, unless every "command:Debian package" given is on the PATH.
need_commands() {
  local pair missing=()
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair%%:*} (Debian package ${pair#*:})")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  for pair in "${missing[@]}"; do echo "$(basename "$0"): missing $pair" >&2; done
  exit 2
}

# Runs "$@" in namespace $1 in the background, its output in $work/$2.log; the pid is kept.
start_in() {
  local ns=$1 name=$2; shift 2
  ip netns exec "$ns" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

# Runs "$@" every tenth of a second until it succeeds; fails the benchmark after ten seconds.
wait_until() {
  local _
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2
  exit 1
}

# Whether something in namespace $1 listens on TCP port $2.
listening_in() { in_ns "$1" ss -Htln "sport = :$2" | grep -q .; }

netns_up() {
  local ns
  for ns in "$ns_server" "$ns_desktop" "$ns_visitor"; do
    ip netns add "$ns"
    in_ns "$ns" ip link set lo up
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$ns/hosts"
  done
  ip link add skr$$d type veth peer name skr$$s0
  ip link set skr$$d netns "$ns_desktop"
  ip link set skr$$s0 netns "$ns_server"
  ip link add skr$$v type veth peer name skr$$s1
  ip link set skr$$v netns "$ns_visitor"
  ip link set skr$$s1 netns "$ns_server"
  in_ns "$ns_server" ip addr add "$server_to_desktop/24" dev skr$$s0
  in_ns "$ns_server" ip addr add "$server_to_visitor/24" dev skr$$s1
  in_ns "$ns_desktop" ip addr add "$desktop_address/24" dev skr$$d
  in_ns "$ns_visitor" ip addr add "$visitor_address/24" dev skr$$v
  in_ns "$ns_server" ip link set skr$$s0 up
  in_ns "$ns_server" ip link set skr$$s1 up
  in_ns "$ns_desktop" ip link set skr$$d up
  in_ns "$ns_visitor" ip link set skr$$v up
  # The desktop dials the API and its tunnel by name, as the credentials say.
  echo "$server_to_desktop api.$domain" >>"/etc/netns/$ns_desktop/hosts"
  echo "$server_to_visitor api.$domain" >>"/etc/netns/$ns_visitor/hosts"
}

# Adds addresses 10.201.3.1 to 10.201.3.<count> (at most 250) to the visitor's side, each a
# source address of its own for the server's per-address limits.
add_visitor_addresses() {
  local i
  in_ns "$ns_server" ip route add 10.201.3.0/24 via "$visitor_address"
  for i in $(seq "$1"); do
    in_ns "$ns_visitor" ip addr add "10.201.3.$i/32" dev skr$$v
  done
}

# Makes a test authority ($work/ca.pem) and a certificate for *.share.test and share.test
# ($work/leaf.pem, $work/leaf.key).
make_certificates() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj "/CN=bench authority" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/leaf.key" \
    -out "$work/leaf.csr" -subj "/CN=*.$domain" 2>/dev/null
  printf 'subjectAltName=DNS:*.%s,DNS:%s\n' "$domain" "$domain" >"$work/leaf.ext"
  openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 1 -extfile "$work/leaf.ext" -out "$work/leaf.pem" 2>/dev/null
}
