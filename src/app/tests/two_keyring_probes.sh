#!/bin/sh
# Runs two probes side by side, each on a D-Bus session, keyring and home of
# its own, and checks that each kept its own binding salt. The probes check
# that neither sees the other's entries.
set -eu
binary="$1"
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
TL_PROBE_TAG=a TL_PROBE_OUT="$out" "$here/with_private_keyring.sh" "$binary" --gtest_filter=SyncKeyring.AProbe* &
first=$!
TL_PROBE_TAG=b TL_PROBE_OUT="$out" "$here/with_private_keyring.sh" "$binary" --gtest_filter=SyncKeyring.AProbe* &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
if [ "$status" -ne 0 ]; then
  exit 1
fi
if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "no keyring daemon: the probes skipped"
  exit 0
fi
if [ ! -s "$out/a.salt" ] || [ ! -s "$out/b.salt" ]; then
  echo "a probe wrote no salt" >&2
  exit 1
fi
if cmp -s "$out/a.salt" "$out/b.salt"; then
  echo "the two probes share one binding salt" >&2
  exit 1
fi
echo "two probes, two keyrings, two salts"
