#!/usr/bin/env bash
# Runs two instances of the built application against one cloud stand-in on
# this machine. Each instance has a home, runtime folder, D-Bus session and
# keyring of its own, so each is a device of its own: its own credential
# store, device keys and binding salt, and its own single-instance relay.
# Everything it started is stopped by pid when it ends.
#   scripts/two-devices.sh [--two-users] [--xvfb :N] [--check]
#     --two-users  two accounts in the seed, one per instance (for shared splits)
#     --xvfb :N    both instances on display :N (Xvfb and openbox started when needed)
#     --check      the scripted round without people, on fresh homes; exits non-zero at the first difference
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TL_BUILD_DIR:-$root/build}"
work="$build/two-devices"
cloud="$work/cloud"
app="$build/bin/tillora"
standin="$build/bin/tillora-cloud-standin"

usage() { sed -n '7,10s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }

two_users=0
check=0
display=""
while (($#)); do
  case "$1" in
    --two-users) two_users=1 ;;
    --xvfb)
      display="${2:-}"
      [[ "$display" =~ ^:[0-9]+$ ]] || { echo "--xvfb needs a display such as :77" >&2; exit 2; }
      shift
      ;;
    --check) check=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

if ((check && two_users)); then
  echo "--check runs one user on both devices; leave out --two-users" >&2
  exit 2
fi
# The scripted round starts from nothing each time; the by-hand homes stay.
if ((check)); then
  work="$build/two-devices/check"
  cloud="$work/cloud"
  rm -rf "$work"
fi

for binary in "$app" "$standin"; do
  [[ -x "$binary" ]] || {
    echo "no $binary: build it first with scripts/build.sh tillora tillora_app tillora-cloud-standin" >&2
    exit 1
  }
done
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if [[ -z "$display" && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "no display to show the two windows on: run it on a desktop, or give --xvfb :N" >&2
  exit 1
fi

# The pids this script started, stopped in reverse order on exit.
started=()
declare -A session=()

# True when PID is still the process NAME, so a pid the system has since
# given to another program is left alone.
is_process() {
  local pid="$1" name="$2" argv0
  [[ -n "$pid" && -r "/proc/$pid/cmdline" ]] || return 1
  argv0="$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1)"
  [[ "$(basename -- "$argv0")" == "$name" ]]
}

# Waits up to about five seconds for PID to end.
wait_gone() {
  local pid="$1" i
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

stop_instance() {
  local name="$1" home="$work/$1" pid
  pid="$(cat "$home/app.pid" 2>/dev/null || true)"
  if is_process "$pid" tillora; then
    kill -TERM "$pid" 2>/dev/null || true
    wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  # The session's bus goes when the application has ended; the keyring may outlive it.
  pid="$(cat "$home/keyring.pid" 2>/dev/null || true)"
  if is_process "$pid" gnome-keyring-daemon; then
    kill -TERM "$pid" 2>/dev/null || true
  fi
  pid="${session[$name]:-}"
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    wait_gone "$pid" || kill -TERM "$pid" 2>/dev/null || true
  fi
}

cleanup() {
  trap - EXIT INT TERM
  local i
  for name in "${!session[@]}"; do stop_instance "$name"; done
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill -TERM "${started[i]}" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

display_up() {
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo -display "$1" >/dev/null 2>&1
  else
    [[ -S "/tmp/.X11-unix/X${1#:}" ]]
  fi
}

mkdir -p "$work"
if [[ -n "$display" ]] && ! display_up "$display"; then
  command -v Xvfb >/dev/null || { echo "Xvfb is needed for --xvfb" >&2; exit 1; }
  Xvfb "$display" -screen 0 2400x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  started+=("$!")
  for ((i = 0; i < 100; i++)); do
    display_up "$display" && break
    kill -0 "${started[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  display_up "$display" || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start on $display" >&2; exit 1; }
  if command -v openbox >/dev/null; then
    DISPLAY="$display" openbox >"$work/openbox.log" 2>&1 &
    started+=("$!")
  fi
fi

# The stand-in writes cloud.ini when it listens; a stale one must not be taken for it.
mkdir -p "$cloud"
rm -f "$cloud/cloud.ini"
seed=demo
((two_users)) && seed=two-users
"$standin" --data "$cloud" --port 0 --seed "$seed" --request-log "$work/requests.log" >"$work/standin.log" 2>&1 &
started+=("$!")
standin_pid="${started[-1]}"
for ((i = 0; i < 300; i++)); do
  [[ -f "$cloud/cloud.ini" ]] && grep -q '^  config: ' "$work/standin.log" && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^  config: ' "$work/standin.log" || [[ ! -f "$cloud/cloud.ini" ]]; then
  cat "$work/standin.log" >&2
  echo "the stand-in did not start" >&2
  exit 1
fi
# A development setting: the changes of the other device show within seconds.
sed -i -e '/^pollSeconds=/d' -e 's/^\[cloud\]$/&\npollSeconds=5/' "$cloud/cloud.ini"
grep -q '^pollSeconds=5$' "$cloud/cloud.ini" || { echo "cloud.ini has no [cloud] section" >&2; exit 1; }

first_user="$(sed -n 's/^  demo user: \([^,]*\), password .*/\1/p' "$work/standin.log")"
password="$(sed -n 's/^  demo user: [^,]*, password \(.*\)$/\1/p' "$work/standin.log")"
second_user="$first_user"
if ((two_users)); then
  second_user="$(sed -n 's/^  second user: \([^,]*\),.*/\1/p' "$work/standin.log")"
fi

# One instance: a session bus, a keyring unlocked with a throwaway password of
# this folder's own, then the application, whose pid the session writes down.
start_instance() {
  local name="$1" home="$work/$1"
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  rm -f "$home/app.pid" "$home/keyring.pid"
  local -a environment=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TL_CLOUD_CONFIG="$cloud/cloud.ini")
  if [[ -n "$display" ]]; then
    environment+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb)
  fi
  if ((check)); then
    # The command file is there before the application watches it.
    : >"$home/commands"
    : >"$home/commands.answers"
    environment+=(TL_SYNC_SCRIPT="$home/commands")
  fi
  # shellcheck disable=SC2016 # expanded by the session's shell
  env "${environment[@]}" dbus-run-session -- sh -c '
    printf "two-devices\n" | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$HOME/keyring.env" 2>"$HOME/keyring.log" &
    echo "$!" >"$HOME/keyring.pid"
    i=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
      i=$((i + 1))
      if [ "$i" -gt 200 ] || ! kill -0 "$(cat "$HOME/keyring.pid")" 2>/dev/null; then
        cat "$HOME/keyring.log" >&2
        echo "the keyring did not start" >&2
        exit 1
      fi
      sleep 0.05
    done
    echo "$$" >"$HOME/app.pid"
    exec "$@"' sh "$app" >"$home/app.log" 2>&1 &
  session[$name]=$!
}
start_instance a
start_instance b

# Side by side where the windows can be moved, A on the left and B on the
# right; the window manager would put both in the middle.
place_windows() {
  local on="${display:-${DISPLAY:-}}" width name pid i windows
  command -v xdotool >/dev/null && [[ -n "$on" ]] || return 0
  width="$(DISPLAY="$on" xdotool getdisplaygeometry 2>/dev/null | cut -d' ' -f1)" || return 0
  local -A left=([a]=0 [b]=$((width / 2)))
  for name in a b; do
    windows=""
    for ((i = 0; i < 300; i++)); do
      pid="$(cat "$work/$name/app.pid" 2>/dev/null || true)"
      [[ -n "$pid" ]] && windows="$(DISPLAY="$on" xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true)"
      [[ -n "$windows" ]] && break
      kill -0 "${session[$name]}" 2>/dev/null || return 0
      sleep 0.1
    done
    [[ -n "$windows" ]] || continue
    # The widest is the main window; its dialogs move with it.
    local widest="" most=0 x dx WIDTH X Y
    for w in $windows; do
      eval "$(DISPLAY="$on" xdotool getwindowgeometry --shell "$w" | grep -E '^(X|Y|WIDTH)=[0-9]+$')"
      if ((WIDTH > most)); then most=$WIDTH widest=$w x=$X; fi
    done
    [[ -n "$widest" ]] || continue
    dx=$((left[$name] - x))
    for w in $windows; do
      eval "$(DISPLAY="$on" xdotool getwindowgeometry --shell "$w" | grep -E '^(X|Y)=[0-9]+$')"
      DISPLAY="$on" xdotool windowmove "$w" $((X + dx > 0 ? X + dx : 0)) "$Y" 2>/dev/null || true
    done
  done
}
place_windows

rel() { echo "${1#"$root"/}"; }
origin="$(sed -n 's/^cloud stand-in on \([^,]*\),.*/\1/p' "$work/standin.log")"

if ((check)); then
  # shellcheck source=scripts/two-devices-check.sh
  source "$root/scripts/two-devices-check.sh"
  run_check
  exit 0
fi

cat <<EOF
Two devices against one cloud stand-in at $origin (pollSeconds=5).
  A: home $(rel "$work/a"), log $(rel "$work/a/app.log")
  B: home $(rel "$work/b"), log $(rel "$work/b/app.log")
  stand-in: data $(rel "$cloud"), log $(rel "$work/standin.log"), requests $(rel "$work/requests.log")
            $(rel "$standin") ctl --data $(rel "$cloud") … to bring it down (down N, up), add faults or read the mailbox
${display:+  display: $display
}What to do (in brackets, the issue a step needs):
  1. On A, open Settings → Account, press Sign in and sign in as $first_user with the password $password. [built]
  2. On B, do the same as $second_user with the same password. [built]
     When it asks to confirm the e-mail: $(rel "$standin") ctl --data $(rel "$cloud") mailbox
     lists the links; follow CODE opens one. Then choose I've confirmed.
EOF
if ((two_users)); then
  cat <<EOF
  3. On A, open Splits, press New split and save one with a person added; select it, press Share,
     give your name in the group, press Share, then Copy invite for that person. [built]
  4. On B, open Splits, press Redeem invite, paste the link and press Redeem: the split shows on B's Splits page. [built]
EOF
else
  cat <<EOF
  3. On A, open Cloud & Sync and turn sync on for the open document. [issue 85, the Sync tab]
  4. On B, ask to add this computer; on A, approve B with B's twelve words; on B, type A's words
     and the account's words to take the keys. [a later issue: claiming, approving and verifying devices]
  5. On B, join the document A turned on. [issue 85, the Sync tab]
  6. Edit a transaction on A: B shows it within about ten seconds. Bring the stand-in down
     (ctl down 600), edit the same transaction on both a second apart, bring it up (ctl up):
     both keep the later edit. Delete it on B: it goes on A. [built: live sync]
  Until the screens of steps 3 to 5 exist, --check runs them through the application's own service calls.
EOF
fi
echo "Close both windows, or press Ctrl-C, to stop everything this script started."

# Until both windows are closed or the stand-in stops.
while :; do
  wait -n || true
  kill -0 "$standin_pid" 2>/dev/null || { echo "the stand-in stopped; see $(rel "$work/standin.log")" >&2; exit 1; }
  kill -0 "${session[a]}" 2>/dev/null || kill -0 "${session[b]}" 2>/dev/null || break
done
