#!/usr/bin/env bash
# Installs what is missing, builds the host and its application module, and
# starts the application; arguments are passed on to it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/build.sh" tillora tillora_app
exec "${TL_BUILD_DIR:-$root/build}/bin/tillora" "$@"
