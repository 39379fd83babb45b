#!/usr/bin/env bash
# Installs the Debian 12 packages a command needs, only when some are missing.
#   scripts/install_deps.sh GROUP...   GROUP: build (every tree), run (the run command), test (the test command)
# Without a group it installs all three.
set -euo pipefail

build_packages=(
  cmake ninja-build ccache pkg-config g++ python3
  libasio-dev libssl-dev zlib1g-dev nlohmann-json3-dev libsqlite3-dev
  libsystemd-dev libcurl4-openssl-dev libpacparser-dev libx264-dev libyuv-dev libxcb1-dev libxcb-shm0-dev
  libzip-dev
  qt6-base-dev qt6-declarative-dev qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript fonts-dejavu-core
)
# The release tree builds the benchmarks; the run command reads the stores with sqlite3 and the video with
# ffprobe.
run_packages=(libbenchmark-dev sqlite3 ffmpeg)
# The sanitizer and fuzz trees are clang's; the rest are the outside peers the tests talk to.
test_packages=(
  clang libclang-rt-14-dev lld libgtest-dev libgmock-dev
  sqlite3 python3-websockets python3-impacket python3-jsonschema openssl tinyproxy squid nodejs node-ws jq
  iproute2 ffmpeg xvfb unzip
)
# Test peers that Debian sets up as system services: the tests start their own on loopback.
peer_services=(squid tinyproxy)

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then groups=(build run test); fi
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=("${build_packages[@]}") ;;
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    *) echo "unknown package group: $group (build, run or test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    case " ${missing[*]-} " in *" $p "*) ;; *) missing+=("$p") ;; esac
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# No package starts a service while it installs (invoke-rc.d asks policy-rc.d; 101 means "not allowed"), unless
# the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { if [ "$own_policy" -eq 1 ]; then $SUDO rm -f "$policy"; fi; }
trap remove_policy EXIT
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
# Nor do the test peers start at the next boot.
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  for service in "${peer_services[@]}"; do
    case " ${missing[*]} " in
      *" $service "*) $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true ;;
    esac
  done
fi
