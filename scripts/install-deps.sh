#!/usr/bin/env bash
# Installs the Debian packages Gravix needs to build, test and benchmark.
# Idempotent: runs apt-get update and install only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsystemd-dev
  libsqlite3-dev sqlite3
  libssl-dev openssl
  libmicrohttpd-dev curl prometheus
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth chromium
  clang clang-format libclang-rt-14-dev llvm
  procps psmisc util-linux iproute2
  systemd dbus
  python3
  dpkg-dev lintian librsvg2-bin bash-completion groff-base desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
