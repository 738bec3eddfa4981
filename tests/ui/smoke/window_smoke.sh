#!/usr/bin/env bash
# Smoke test of the real window: `kelmora --simulate` under a virtual display opens, draws
# the page, and exits 0 once the window is closed, its practice backups folder removed.
# Skipped (exit 77) without Xvfb.
set -uo pipefail
kelmora=$1
close_window=$2
if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run is not installed (bash scripts/setup.sh test installs it)"
  exit 77
fi
# A temporary folder of the test's own, to see that the practice folder is gone afterwards.
TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
export close_window kelmora TMPDIR
xvfb-run -a -s "-screen 0 1400x1000x24" bash -c '
  "$kelmora" --simulate & pid=$!
  # Closed once the simulated adapter is read and its backup saved in the practice folder.
  for _ in $(seq 200); do
    [ -n "$(find "$TMPDIR" -path "*/kelmora-practice-*/*.json" 2>/dev/null)" ] && break; sleep 0.1
  done
  "$close_window" Kelmora 30; closed=$?
  if [ $closed -ne 0 ]; then kill $pid 2>/dev/null; wait $pid; exit 1; fi
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then echo "kelmora did not exit after its window was closed"; kill $pid; exit 1; fi
  wait $pid; code=$?
  echo "kelmora --simulate exited with $code"
  left=$(find "$TMPDIR" -maxdepth 1 -name "kelmora-practice-*")
  if [ -n "$left" ]; then echo "the practice folder is left behind: $left"; exit 1; fi
  exit $code
'
