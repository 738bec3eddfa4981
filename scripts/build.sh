#!/usr/bin/env bash
# Configures and builds one flavour into build/NAME: build.sh NAME [--target TARGET] [cmake options...]
# Builds everything, or only TARGET (and what it needs). Uses ccache when the machine has it, so
# the several flavours share unchanged objects.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
target=()
if [ "${1:-}" = "--target" ]; then target=(--target "$2"); shift 2; fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "build/$name" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "build/$name" "${target[@]}"
