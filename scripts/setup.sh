#!/usr/bin/env bash
# Installs what Skerrow needs on Debian 12, when it is missing. `setup.sh run` installs what
# building and running the app with the local link service need (the run command); `setup.sh`
# alone, as the test command runs it, adds what the tests, the benchmarks and the checks need.
set -euo pipefail
purpose=${1:-test}
# Building (the tests' framework too: every preset but release builds them), and running the app
# on a virtual desktop with a tray when there is no display.
packages=(
  cmake g++ ninja-build git pkg-config
  qt6-base-dev qcoro-qt6-dev qt6-httpserver-dev qt6-websockets-dev libqt6svg6 libqt6sql6-sqlite
  libgtest-dev libgmock-dev libqrencode-dev
  libsqlite3-dev libnghttp2-dev libxxhash-dev libssl-dev libpq-dev
  lsof procps dbus xvfb xauth libsm-dev libxcb1-dev
  openbox trayer xcompmgr xdotool x11-utils imagemagick adwaita-icon-theme
  qt6-wayland qt6-gtk-platformtheme gnome-themes-extra
)
if [ "$purpose" = test ]; then
  packages+=(
    zbar-tools iproute2 dpkg-dev lintian
    clang clang-format clang-tidy libclang-rt-14-dev
    curl wrk haproxy chromium openssl ca-certificates
    postgresql
    xclip at-spi2-core python3-pyatspi python3-websockets
    sway waybar grim foot wtype wl-clipboard
  )
elif [ "$purpose" != run ]; then
  echo "usage: setup.sh [run|test]" >&2
  exit 2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "$purpose" = test ] || exit 0
# The HAR export test checks its output with the npm package har-validator, under node.
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends nodejs npm
fi
har_tools="$(dirname "$0")/../tests/history/har"
[ -d "$har_tools/node_modules/har-validator" ] ||
  npm ci --prefix "$har_tools" --no-audit --no-fund
# The HTTPS dev server test runs Vite with its SSL plugin.
vite_https="$(dirname "$0")/../tests/e2e/vite-https"
[ -d "$vite_https/node_modules/@vitejs/plugin-basic-ssl" ] ||
  npm ci --prefix "$vite_https" --no-audit --no-fund
