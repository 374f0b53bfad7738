#!/usr/bin/env bash
# Builds everything and runs every test. Services the tests need (a local HTTP server, Xvfb)
# are started by the tests themselves, on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
