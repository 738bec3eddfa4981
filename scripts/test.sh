#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Release build, and the
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== Release build"
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON -DKELMORA_BENCH=OFF
ctest --test-dir build/asan --output-on-failure
