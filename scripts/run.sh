#!/usr/bin/env bash
# Builds the release tree and runs the most complete real paths of the stack: the demo's steps in one process,
# then the first real session: the test peer listens on 127.0.0.1 and the demo's host mode connects to it
# through the connector controller, once over TCP and once over TLS (the host trusts the peer's certificate
# through the trust file its configuration names), each printing what it sees; the host's digest of what it
# sent must match the peer's digest of the stream it received whole. Last, the upload extension
# shares a synthetic screen to the test peer's viewer over loopback TCP: the viewer's endpoint is stored as the
# app stores its host entry, the extension shares for a few seconds and stops on SIGTERM (exit status 0
# required), and ffprobe sums up the H.264 video the viewer wrote. Each program keeps its configuration store
# in a folder of its own that is removed at the end.
#
#   scripts/run.sh [--tls] [--x11 DISPLAY] [DEMO ARGUMENTS...]
#     --tls          share over TLS instead of TCP (the extension trusts the viewer's certificate through the
#                    user trust file)
#     --x11 DISPLAY  share that X11 screen ("" for $DISPLAY) instead of the synthetic one
#     Any other arguments run the demo alone with them.
set -euo pipefail
cd "$(dirname "$0")/.."

share_scheme=tcp
source_options=()
screen="a synthetic screen"
while [ $# -gt 0 ]; do
  case "$1" in
    --tls) share_scheme=tls; shift ;;
    --x11)
      [ $# -ge 2 ] || { echo "--x11 needs a display" >&2; exit 2; }
      source_options=(--x11 "$2"); screen="the X11 screen ${2:-\$DISPLAY}"; shift 2 ;;
    *) break ;;
  esac
done

bash scripts/install_deps.sh build run
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvex_demo tarvex_testpeer tarvex_host_entry tarvex_upload_extension

if [ $# -gt 0 ]; then exec build/release/tools/demo/tarvex_demo "$@"; fi

work=$(mktemp -d)
peer_pid=""
extension_pid=""
cleanup() {
  if [ -n "$extension_pid" ]; then kill -TERM "$extension_pid" 2>/dev/null || true; wait "$extension_pid" 2>/dev/null || true; fi
  if [ -n "$peer_pid" ]; then kill -INT "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the demo"
TARVEX_APP_GROUP_HOME="$work/demo" build/release/tools/demo/tarvex_demo

start_peer() {  # start_peer OUTPUT [peer options...]: sets peer_pid and port
  local output=$1; shift
  build/release/tools/testpeer/tarvex_testpeer --port 0 "$@" > "$output" 2>&1 &
  peer_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127.0.0.1 port \([0-9]*\).*/\1/p' "$output")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$output"; return 1; }
}

wait_for() {  # wait_for FILE TEXT SECONDS
  for _ in $(seq $(($3 * 10))); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

run() {  # run SCHEME [peer options...]
  local scheme=$1; shift
  echo "== over $scheme"
  TARVEX_APP_GROUP_HOME="$work/peer" start_peer "$work/peer.out" "$@"
  local tls=()
  if [ "$scheme" = tls ]; then tls=(--tls); fi
  local status=0
  TARVEX_APP_GROUP_HOME="$work/host" build/release/tools/demo/tarvex_demo --connect "$port" "${tls[@]}" |
    tee "$work/host.out" || status=$?
  # The peer prints its digest only once the host's data channel has ended (or says the stream was cut).
  wait_for "$work/peer.out" "data ended after\|data cut after" 20 || true
  kill -INT "$peer_pid"; wait "$peer_pid"; peer_pid=""
  sed 's/^/peer: /' "$work/peer.out"
  [ "$status" -eq 0 ] || { echo "the host's session failed (exit status $status)"; exit 1; }
  local sent received
  sent=$(sed -n 's/^host: sending \([0-9]*\) bytes, digest \([0-9a-f]*\)$/\1 bytes, digest \2/p' "$work/host.out")
  received=$(sed -n 's/^session [0-9]*: data ended after \([0-9]*\) bytes on channel [0-9]*, digest \([0-9a-f]*\)$/\1 bytes, digest \2/p' \
    "$work/peer.out" | head -n 1)
  if [ -z "$sent" ] || [ "$sent" != "$received" ]; then
    echo "the data did not arrive whole: the host sent ${sent:-nothing}, the peer received ${received:-no ended stream}"
    exit 1
  fi
  echo "== the peer received what the host sent: $received"
}

run tcp
# The host's store (made by the first run) names the peer's certificate file as its user trust file.
sqlite3 "$work/host/group.tarvex.ios/group.tarvex.ios.defaults.sqlite" \
  "INSERT OR REPLACE INTO defaults VALUES('Trust.UserAnchorsFile',1,'$work/peer-anchors.pem')"
run tls --tls --anchors-out "$work/peer-anchors.pem"

echo "== the upload extension shares $screen over $share_scheme to the test viewer"
video="$work/received.h264"
peer_tls=()
entry_tls=()
if [ "$share_scheme" = tls ]; then
  peer_tls=(--tls --anchors-out "$work/viewer-anchors.pem")
  entry_tls=(--trust-file "$work/viewer-anchors.pem")
fi
TARVEX_APP_GROUP_HOME="$work/viewer" start_peer "$work/viewer.out" --messages --request host-session \
  --annexb "$video" "${peer_tls[@]}"
# The app's settings: one host entry, the viewer's endpoint, in the extension's app group.
TARVEX_APP_GROUP_HOME="$work/extension" build/release/tools/hostentry/tarvex_host_entry \
  --address 127.0.0.1 --kind "$share_scheme" --port "$port" "${entry_tls[@]}"
TARVEX_APP_GROUP_HOME="$work/extension" build/release/extensions/upload/tarvex_upload_extension \
  "${source_options[@]}" > "$work/extension.out" 2>&1 &
extension_pid=$!
if ! wait_for "$work/viewer.out" "payload channel" 30; then
  echo "no frame reached the viewer"; sed 's/^/extension: /' "$work/extension.out"; tail -n 20 "$work/viewer.out"
  exit 1
fi
sleep 4
kill -TERM "$extension_pid"
status=0
wait "$extension_pid" || status=$?
extension_pid=""
sed 's/^/extension: /' "$work/extension.out"
echo "extension: exit status $status"
wait_for "$work/viewer.out" "viewer: received " 10 || true
kill -INT "$peer_pid"; wait "$peer_pid"; peer_pid=""
grep -E "^(session [0-9]+: )?viewer: (host version|stream channel|received|.* after [0-9]+ records)" "$work/viewer.out" |
  sed 's/^/peer: /'
[ "$status" -eq 0 ] || { echo "the extension did not stop cleanly"; exit 1; }
echo "== ffprobe's summary of the video the viewer received"
ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "$video"
