#!/usr/bin/env bash
# Builds the release tree and runs the most complete real paths of the stack so far: the demo's steps in one
# process, then the first real session: the test peer listens on 127.0.0.1 and the demo's host mode connects to
# it through the connector controller, once over TCP and once over TLS (the host trusts the peer's certificate
# through the trust file its configuration names), each printing what it sees. Each side of the session keeps its
# configuration store in a folder of its own that is removed at the end. Arguments go to the demo alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvex_demo tarvex_testpeer

if [ $# -gt 0 ]; then exec build/release/tools/demo/tarvex_demo "$@"; fi
echo "== the demo"
build/release/tools/demo/tarvex_demo

work=$(mktemp -d)
peer_pid=""
cleanup() {
  if [ -n "$peer_pid" ]; then kill -INT "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

run() {  # run SCHEME [peer options...]
  local scheme=$1; shift
  echo "== over $scheme"
  TARVEX_APP_GROUP_HOME="$work/peer" build/release/tools/testpeer/tarvex_testpeer --port 0 "$@" \
    > "$work/peer.out" 2>&1 &
  peer_pid=$!
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127.0.0.1 port \([0-9]*\).*/\1/p' "$work/peer.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/peer.out"; return 1; }
  local tls=()
  if [ "$scheme" = tls ]; then tls=(--tls); fi
  TARVEX_APP_GROUP_HOME="$work/host" build/release/tools/demo/tarvex_demo --connect "$port" "${tls[@]}"
  sleep 0.5
  kill -INT "$peer_pid"; wait "$peer_pid"; peer_pid=""
  sed 's/^/peer: /' "$work/peer.out"
}

run tcp
# The host's store (made by the first run) names the peer's certificate file as its user trust file.
sqlite3 "$work/host/group.tarvex.ios/group.tarvex.ios.defaults.sqlite" \
  "INSERT OR REPLACE INTO defaults VALUES('Trust.UserAnchorsFile',1,'$work/peer-anchors.pem')"
run tls --tls --anchors-out "$work/peer-anchors.pem"
