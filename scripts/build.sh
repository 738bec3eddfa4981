#!/usr/bin/env bash
# Configures and builds one flavour into build/NAME: build.sh NAME [cmake options...]
# Uses ccache when the machine has it, so the several flavours share unchanged objects.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "build/$name" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "build/$name"
