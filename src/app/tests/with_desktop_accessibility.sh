#!/bin/sh
# Runs the command as a desktop session runs the application: on an X server
# of its own (Xvfb), with the accessibility bus of a private D-Bus session up
# and Qt's bridge to it always on, so every accessibility event reaches the
# bridge, which reads its object as a screen reader would. Without the tools
# the command runs as it is.
set -eu
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || exec "$@"
done
run="$(mktemp -d)"
trap 'rm -rf "$run"' EXIT
chmod 700 "$run"
export XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# A link pressed opens no browser.
export BROWSER=true
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$XDG_RUNTIME_DIR/a11y.log" 2>&1 &
  launcher=$!
  # The bridge connects only to a bus already there.
  i=0
  while ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { cat "$XDG_RUNTIME_DIR/a11y.log" >&2; echo "the accessibility bus did not start" >&2; exit 1; }
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$launcher" 2>/dev/null || true
  exit "$status"' sh "$@"
