#!/usr/bin/env bash
# Builds the release tree and runs the demo: the most complete real path of the stack so far.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvex_demo
exec build/release/tools/demo/tarvex_demo "$@"
