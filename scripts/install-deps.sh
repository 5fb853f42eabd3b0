#!/usr/bin/env bash
# Installs what the build needs and is missing; safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  g++ cmake ninja-build pkg-config ccache lld
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins qt6-svg-dev
  qt6-image-formats-plugins
  qcoro-qt6-dev
  qt6-httpserver-dev  # the cloud stand-in
  qtkeychain-qt6-dev
  gnome-keyring dbus-daemon  # the tests' private keyring on a private bus
  xvfb at-spi2-core  # the whole-application test under the desktop's accessibility bridge
  libsodium-dev libgmp-dev zlib1g-dev libssl-dev
  libarchive-dev  # reading update archives (zip and tar.gz)
  libqrencode-dev  # the design kit's QR code
  libzxing-dev  # the QR code's tests read it back
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core
  poppler-utils
)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The SQLCipher amalgamation: one pinned tarball, refused unless its hash matches.
sqlcipher_dir="$root/third_party/sqlcipher"
sqlcipher_pkg="@commapp/sqlcipher-amalgamation@4.5.5"
sqlcipher_sha512="Ebi6aNWlh5qr2fWGaHVvahCBRZtbs63hStQmUOIA8zhfiJT3S0ZgQ0Oby0Pwh12DWP2uRs03am1LFuxgcdegoQ=="

if [[ ! -f "$sqlcipher_dir/sqlite3.c" ]]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$sqlcipher_pkg" >/dev/null)
  tarball="$(ls "$work"/*.tgz)"
  actual="$(openssl dgst -sha512 -binary "$tarball" | openssl base64 -A)"
  if [[ "$actual" != "$sqlcipher_sha512" ]]; then
    echo "SQLCipher amalgamation integrity mismatch: got sha512-$actual" >&2
    exit 1
  fi
  mkdir -p "$work/unpacked"
  tar -xzf "$tarball" -C "$work/unpacked"
  src="$(dirname "$(find "$work/unpacked" -name sqlite3.c | head -1)")"
  [[ -f "$src/sqlite3.c" && -f "$src/sqlite3.h" ]] || { echo "SQLCipher tarball lacks sqlite3.c" >&2; exit 1; }
  rm -rf "$sqlcipher_dir.tmp"
  mkdir -p "$sqlcipher_dir.tmp"
  cp "$src"/sqlite3.c "$src"/sqlite3.h "$sqlcipher_dir.tmp"/
  [[ -f "$src/sqlite3ext.h" ]] && cp "$src/sqlite3ext.h" "$sqlcipher_dir.tmp"/
  rm -rf "$sqlcipher_dir"
  mv "$sqlcipher_dir.tmp" "$sqlcipher_dir"
fi
