#!/usr/bin/env bash
# What the real app costs on a crowded desktop with its windows closed and open: the app's CPU
# (its own and its children's, from /proc) over a window of SECONDS with the panel closed (the
# baseline), with the panel open, and with the Requests window open, one link shared, on a
# virtual X desktop with a system tray. Prints each beside the closed figure.
#
#   bench/discovery/panel-cost.sh [BUILD_DIR] [SECONDS] [PROCESSES] [DESCRIPTORS]
#     (defaults: build/local, 30, 300, 200; the build needs skerrow, skerrow-link-service,
#     the tunnel client and bench_busy_desktop)
#
# As root it runs in a network namespace of its own, so only its own servers are listening.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" = 0 ] && [ -z "${SKERROW_BENCH_NETNS:-}" ]; then
  exec env SKERROW_BENCH_NETNS=1 unshare -n "$0" "$@"
fi
[ -n "${SKERROW_BENCH_NETNS:-}" ] && ip link set lo up
if [ -z "${SKERROW_BENCH_BUS:-}" ]; then
  exec env SKERROW_BENCH_BUS=1 dbus-run-session -- "$0" "$@"
fi

build=$(realpath "${1:-build/local}")
seconds=${2:-30}
processes=${3:-300}
descriptors=${4:-200}
bin=$build/bin
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
display=
app=
pids=()

cleanup() {
  if [ -n "$app" ]; then "$bin/skerrow" stop 3000 >/dev/null 2>&1 || true; fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # A quit leaves the tunnel client running for the links; this run's is the benchmark's to stop.
  local tunnel_pid=${XDG_DATA_HOME:-/nonexistent}/skerrow/cloudflared.pid
  if [ -f "$tunnel_pid" ]; then kill -TERM "$(cat "$tunnel_pid" 2>/dev/null)" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  [ -n "$display" ] && scripts/virtual-desktop.sh stop "$display"
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "panel-cost: timed out waiting for: $*" >&2
  return 1
}

# The process's own ticks and its reaped children's, plus those of its children still running.
ticks() {
  local pid=$1 total child kids
  total=$(awk '{ sub(/.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$pid/stat")
  while read -r -a kids; do
    for child in "${kids[@]}"; do
      total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 + $14 + $15 }' \
        "/proc/$child/stat" 2>/dev/null || echo 0)))
    done
  done < <(cat "/proc/$pid/task/"*/children 2>/dev/null)
  echo "$total"
}

# CPU % of one core the app spent over the window.
cpu_percent() {
  local before after
  before=$(ticks "$app")
  sleep "$seconds"
  [ -e "/proc/$app" ] || { echo "panel-cost: the app ended while it was measured" >&2; exit 1; }
  after=$(ticks "$app")
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

# Succeeds once a visible window of the app's has `xwininfo` text matching $1.
visible_window() {
  local id
  for id in $(xdotool search --onlyvisible --classname '^skerrow$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q "$1" && return 0
  done
  return 1
}

display=$(scripts/virtual-desktop.sh start)
export DISPLAY=$display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# shellcheck source=scripts/private-home.sh
source scripts/private-home.sh
private_home "$work/home"

"$bin/skerrow-link-service" --ephemeral >"$work/service.log" 2>&1 &
pids+=($!)
mkdir -p "$work/projects/storefront"
printf '<!doctype html><title>Storefront</title>\n' >"$work/projects/storefront/index.html"
(cd "$work/projects/storefront" && exec python3 -m http.server 3000 --bind 127.0.0.1 \
  >/dev/null 2>&1) &
pids+=($!)
"$bin/bench_busy_desktop" "$processes" "$descriptors" >"$work/busy.out" &
pids+=($!)
wait_for grep -q ready "$work/busy.out"
wait_for curl -sf -o /dev/null http://127.0.0.1:3000/

"$bin/skerrow" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
scripts/tray-icon.sh wait >/dev/null
url=$("$bin/skerrow" share 3000)
# A few visitors, so the Requests window has rows to show.
for _ in $(seq 20); do curl -sf -o /dev/null "$url"; done

declare -A cpu
# The first window lets the start, the share and the visitors' history settle; it is not shown.
cpu_percent >/dev/null
cpu[closed]=$(cpu_percent)

scripts/tray-icon.sh click
wait_for visible_window 'Width: 340'
cpu[panel]=$(cpu_percent)
xdotool key Escape

read -r x y w h < <(scripts/tray-icon.sh wait)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
# The menu's second entry is "Requests".
wait_for xdotool search --onlyvisible --classname '^skerrow$'
xdotool key Down Down Return
wait_for xdotool search --onlyvisible --name '^Requests'
cpu[requests]=$(cpu_percent)
[ -n "${SKERROW_BENCH_SHOT:-}" ] && import -window root "$SKERROW_BENCH_SHOT"

printf "the app on a desktop of %d x %d descriptors, 1 shared link, %d s windows\n" \
  "$processes" "$descriptors" "$seconds"
printf "%-24s %16s %10s\n" "windows" "CPU % of a core" "/ closed"
for state in closed panel requests; do
  printf "%-24s %16s %10s\n" "$state" "${cpu[$state]}" \
    "$(awk -v a="${cpu[$state]}" -v b="${cpu[closed]}" 'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }')"
done
