#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only when some are missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache pkg-config g++ clang libclang-rt-14-dev
  libasio-dev libssl-dev zlib1g-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev libsystemd-dev libcurl4-openssl-dev libpacparser-dev
  python3 python3-websockets python3-impacket openssl tinyproxy squid jq
  libx264-dev libyuv-dev libxcb1-dev libxcb-shm0-dev ffmpeg xvfb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node's ws package for the WebSocket peer tests, into the folder the tests read it from.
install_node_peers() {
  local peers
  peers="$(dirname "$0")/../tests/peers"
  if [ ! -d "$peers/node_modules/ws" ] && command -v npm >/dev/null; then
    (cd "$peers" && npm ci --no-audit --no-fund --silent)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_node_peers
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
install_node_peers
