# Sourced by the scripts that run the real app on a virtual desktop.
# shellcheck shell=bash

# private_home DIR: points HOME and the XDG folders into DIR and makes them, the runtime folder
# private, so the app keeps nothing of the user's and leaves nothing behind.
private_home() {
  local h=$1
  export HOME=$h XDG_DATA_HOME=$h/.local/share XDG_CONFIG_HOME=$h/.config
  export XDG_STATE_HOME=$h/.local/state XDG_CACHE_HOME=$h/.cache XDG_RUNTIME_DIR=$h/run
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" \
    "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}
