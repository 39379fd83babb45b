#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then runs each fuzz target briefly on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
/usr/bin/python3 scripts/check_layers.py

jobs=$(nproc)
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
# Every test of an outside peer (openssl, python3-websockets, python3-impacket, node with ws, squid,
# tinyproxy) fails rather than skips when its peer is missing.
export TARVEX_REQUIRE_PEERS=1

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# The installed programs start as a user would run them: bundle file and script helper beside them, the
# configuration store in a fresh app-group folder.
install_root=$(mktemp -d)
cmake --install build/dev --prefix "$install_root" >/dev/null
TARVEX_APP_GROUP_HOME="$install_root/home" "$install_root/bin/tarvex_demo" >"$install_root/demo.log" 2>&1 || {
  cat "$install_root/demo.log"; echo "the installed demo failed"; exit 1; }
rm -rf "$install_root"

# ThreadSanitizer cannot join the AddressSanitizer build: its preset builds the concurrency tests only.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 build/tsan/settings/settings_race_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/platform/mainthread/platform_mainthread_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/platform/timers/platform_timers_test
# The program test starts the program, whose start-up does not run under ThreadSanitizer (an ifunc resolver
# runs before the sanitizer's runtime).
TSAN_OPTIONS=halt_on_error=1 build/tsan/extensions/upload/extensions_upload_test \
  --gtest_filter='SampleHandlerTest.*:ExtensionProcessTest.*'

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz_seconds=${FUZZ_SECONDS:-5}
for target in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/$name"
  work=$(mktemp -d)
  echo "fuzzing $name for ${fuzz_seconds}s"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" "$corpus" 2>"$work.log" || {
    tail -n 60 "$work.log"; echo "fuzz target $name failed"; exit 1; }
  rm -rf "$work" "$work.log"
done
echo "all tests and fuzz targets passed"
