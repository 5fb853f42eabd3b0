# Sourced by the scripts that build with clang: sets cxx and cc to Debian 12's
# clang 14 (or TL_CLANG_CXX / TL_CLANG_CC) and installs it when missing.
cxx="${TL_CLANG_CXX:-clang++-14}"
cc="${TL_CLANG_CC:-clang-14}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-14
fi
