#!/usr/bin/env bash
# The long fuzzing run: ten million executions per target, one target at a time, at the lowest
# priority so that it can run beside other work. Any arguments replace the default options.
set -euo pipefail
cd "$(dirname "$0")/.."
options=("$@")
[ ${#options[@]} -eq 0 ] && options=(-runs=10000000)
exec nice -n 19 bash scripts/fuzz.sh "${options[@]}"
