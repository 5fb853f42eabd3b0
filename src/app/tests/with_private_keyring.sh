#!/bin/sh
# Runs the command on a D-Bus session of its own, with a keyring daemon of its
# own unlocked in a home of its own, and TL_PRIVATE_KEYRING set once the
# daemon has started. Without the tools the command runs as it is.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  if printf "test-only\n" | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.env" 2>"$HOME/keyring.log"; then
    export TL_PRIVATE_KEYRING=1
  else
    cat "$HOME/keyring.log" >&2
  fi
  "$@"' sh "$@"
