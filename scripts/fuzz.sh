#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-19, ASan + UBSan) into build/fuzz and runs each one in turn,
# starting from its seed corpus in fuzz/corpus/<target>; any crash or broken invariant fails the
# script and leaves the input in build/fuzz/findings/<target>.
#   fuzz.sh                          every target for 12 seconds (the CI run)
#   fuzz.sh -runs=10000000           every target for that many executions (see fuzz_long.sh)
#   fuzz.sh png_writer -runs=1000    only the named targets
# Arguments starting with "-" go to every target as libFuzzer options; the others name targets.
set -euo pipefail
cd "$(dirname "$0")/.."
all_targets=(record_stream backup_file command_line propose_change png_writer capture_file write_journal)
# A target's seeds beyond fuzz/corpus/<target>, and options of its own. The capture reader must
# stay within a small multiple of its input, so one allocation past the limit is a finding; its
# seeds, the committed captures, are read whole by the unit tests, and here only their first
# 16 KiB (the header and hundreds of exchanges of every form), which keeps ten million
# executions within an hour.
declare -A more_seeds=([capture_file]=tests/app/captures)
declare -A target_options=([capture_file]="-malloc_limit_mb=64 -max_len=16384")
targets=() options=()
for argument in "$@"; do
  case $argument in
    -*) options+=("$argument") ;;
    *)
      if [[ " ${all_targets[*]} " != *" $argument "* ]]; then
        echo "fuzz.sh: unknown target $argument (targets: ${all_targets[*]})" >&2
        exit 2
      fi
      targets+=("$argument") ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
[ ${#options[@]} -eq 0 ] && options=(-max_total_time=12)

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang-19 CXX=clang++-19 cmake -S fuzz -B build/fuzz -G Ninja "${launcher[@]}" >/dev/null
cmake --build build/fuzz

for target in "${targets[@]}"; do
  # The inputs found grow in a working copy; the repository keeps the small seed corpus.
  work=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
  mkdir -p "$work" "$findings"
  echo "== fuzz $target ${options[*]}"
  build/fuzz/fuzz_$target "$work" "fuzz/corpus/$target" ${more_seeds[$target]:-} -artifact_prefix="$findings/" \
    -print_final_stats=1 ${target_options[$target]:-} "${options[@]}" 2>"build/fuzz/$target.log" ||
    { tail -n 60 "build/fuzz/$target.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "build/fuzz/$target.log" | tail -n 2
done
