#!/usr/bin/env bash
# Installs what is missing, builds one clang tree with AddressSanitizer and UndefinedBehaviorSanitizer (the tests
# and the fuzz targets), runs every test, starts the installed demo, runs the ThreadSanitizer build of the
# concurrency tests, then runs each fuzz target briefly on its seed corpus. Prints each phase's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

phase_names=()
phase_seconds=()
phase=""
phase_started=$SECONDS
end_phase() {
  if [ -n "$phase" ]; then
    phase_names+=("$phase")
    phase_seconds+=($((SECONDS - phase_started)))
    phase=""
  fi
}
begin_phase() {
  end_phase
  phase=$1
  phase_started=$SECONDS
  echo "== $phase"
}
print_phase_times() {
  local status=$?
  end_phase
  echo "phase times (nproc $(nproc)):"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-34s %5d s\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
  done
  printf '  %-34s %5d s\n' "total" "$SECONDS"
  return $status
}
trap print_phase_times EXIT

begin_phase "install packages"
bash scripts/install_deps.sh build test
begin_phase "layering check"
/usr/bin/python3 scripts/check_layers.py

jobs=$(nproc)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
# Every test of an outside peer (openssl, python3-websockets, python3-impacket, node with ws, squid,
# tinyproxy) fails rather than skips when its peer is missing.
export TARVEX_REQUIRE_PEERS=1
# The compiler cache is shared with earlier builds on this machine in other folders (CMakeLists.txt hashes
# paths relative to the source tree); two trees need more than the cache's default size.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}

begin_phase "build (tests and fuzz targets)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

begin_phase "tests"
ctest --preset dev -j "$jobs"

# The installed programs start as a user would run them: bundle file and script helper beside them, the
# configuration store in a fresh app-group folder.
begin_phase "installed demo"
install_root=$(mktemp -d)
cmake --install build/dev --prefix "$install_root" >/dev/null
TARVEX_APP_GROUP_HOME="$install_root/home" "$install_root/bin/tarvex_demo" >"$install_root/demo.log" 2>&1 || {
  cat "$install_root/demo.log"; echo "the installed demo failed"; exit 1; }
rm -rf "$install_root"

# ThreadSanitizer cannot join the AddressSanitizer build: its preset builds the concurrency tests only.
begin_phase "ThreadSanitizer build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
begin_phase "ThreadSanitizer tests"
TSAN_OPTIONS=halt_on_error=1 build/tsan/settings/settings_race_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/platform/mainthread/platform_mainthread_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/platform/timers/platform_timers_test
# The program test starts the program, whose start-up does not run under ThreadSanitizer (an ifunc resolver
# runs before the sanitizer's runtime).
TSAN_OPTIONS=halt_on_error=1 build/tsan/extensions/upload/extensions_upload_test \
  --gtest_filter='SampleHandlerTest.*:ExtensionProcessTest.*'

begin_phase "fuzz targets on their seeds"
fuzz_seconds=${FUZZ_SECONDS:-5}
fuzz_logs=$(mktemp -d)
# A target's log stays in $fuzz_logs only when it failed.
run_fuzz_target() {
  local target=$1 name work
  name=$(basename "$target")
  work=$(mktemp -d)
  # New inputs go to a scratch folder; the seed corpus is only read.
  if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" "fuzz/corpus/$name" \
      >"$fuzz_logs/$name.log" 2>&1; then
    rm -f "$fuzz_logs/$name.log"
  fi
  rm -rf "$work"
}
count=0
for target in build/dev/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  # One target per core at a time.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_fuzz_target "$target" &
  count=$((count + 1))
done
wait
echo "fuzzed $count targets for ${fuzz_seconds}s each"
[ "$count" -gt 0 ] || { echo "no fuzz target was built"; exit 1; }
failed=0
for log in "$fuzz_logs"/*.log; do
  [ -e "$log" ] || continue
  tail -n 60 "$log"
  echo "fuzz target $(basename "$log" .log) failed"
  failed=1
done
rm -rf "$fuzz_logs"
[ "$failed" -eq 0 ] || exit 1
end_phase
echo "all tests and fuzz targets passed"
