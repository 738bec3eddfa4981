#!/usr/bin/env bash
# The long fuzzing run: ten million executions per target, one target at a time, at the lowest
# priority so that it can run beside other work. Target names choose targets (one machine core
# each: start two of these with different targets on two cores); options starting with "-"
# replace the default.
set -euo pipefail
cd "$(dirname "$0")/.."
arguments=("$@")
[[ " ${arguments[*]} " == *" -"* ]] || arguments+=(-runs=10000000)
exec nice -n 19 bash scripts/fuzz.sh "${arguments[@]}"
