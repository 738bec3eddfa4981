#!/usr/bin/env bash
# Idle CPU of the practice window: `kelmora --simulate` under Xvfb, left alone for 10 s after
# it has read its adapter. Prints the share of one core it used. Usage: idle_cpu.sh [KELMORA]
set -euo pipefail
kelmora=${1:-build/release/kelmora}
export kelmora
xvfb-run -a -s "-screen 0 1400x1000x24" bash -c '
  "$kelmora" --simulate >/dev/null 2>&1 & pid=$!
  sleep 3
  ticks() { awk "{print \$14 + \$15}" /proc/$pid/stat; }
  hz=$(getconf CLK_TCK)
  before=$(ticks); start=$(date +%s.%N)
  sleep 10
  after=$(ticks); end=$(date +%s.%N)
  kill $pid; wait $pid 2>/dev/null || true
  awk -v t=$((after - before)) -v hz=$hz -v s=$start -v e=$end \
    "BEGIN { printf \"idle CPU over %.1f s: %.2f %% of one core (target: at most 0.5 %%)\n\", e - s, 100 * t / hz / (e - s) }"
'
