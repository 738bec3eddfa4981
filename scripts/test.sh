#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Release build (with the kill
# test and the seeded fault campaign), the tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, a short run of every fuzz target, and the Windows build (cross-
# compiled with mingw-w64) with its tests and the self-test under Wine; and the Debian package,
# checked with lintian and unpacked.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

echo "== Release build"
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release -DKELMORA_TESTS=ON -DKELMORA_BENCH=ON
ctest --test-dir build/release --output-on-failure

echo "== Debian package: built, checked by lintian, unpacked and its files checked"
cmake --build build/release --target package
bash tests/packaging/check_package.sh build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
# Each file compiled alone here, so a missing include or a clash of file-local names shows.
bash scripts/build.sh asan -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON -DKELMORA_BENCH=OFF -DKELMORA_UNITY=OFF
ctest --test-dir build/asan --output-on-failure

echo "== Fuzzing (libFuzzer, clang 19, ASan + UBSan): every target for a short fixed time"
bash scripts/fuzz.sh

echo "== Windows build (mingw-w64), tests and self-test under Wine"
windows_start=$SECONDS
bash scripts/build.sh windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The window checks draw on a virtual display, one for the whole Windows stage.
xvfb-run -a -s "-screen 0 1600x1200x24" ctest --test-dir build/windows --output-on-failure
# Debian installs the 64-bit loader outside PATH; the same throwaway prefix as the tests.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml=" \
  "$wine" build/windows/kelmora.exe --self-test
echo "Windows stage: $((SECONDS - windows_start)) s"
