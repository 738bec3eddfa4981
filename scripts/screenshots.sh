#!/usr/bin/env bash
# Renders the README's pictures of the three screens (choose, review, done) and of the eFuse map
# under a review with the preview mode, and compresses them for the docs. A developer's tool, not part of the build or the tests:
# it needs optipng (apt-get install optipng) besides what setup.sh installs. The program's own
# PNGs stay uncompressed; only the copies in docs/ are squeezed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v optipng >/dev/null || { echo "screenshots.sh needs optipng: apt-get install optipng" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The synthetic adapter after a few changes of MAC and serial, so the history has something to show.
python3 "$root/tests/preview/dumps.py" changes 9 "$work/adapter.bin"
mkdir -p "$root/docs"
for state in choose review done; do
  bash "$root/scripts/run.sh" --preview "$work/adapter.bin" --state "$state" --out "$work/$state.png"
  rm -f "$root/docs/screen-$state.png"
  optipng -quiet -o5 -strip all -out "$root/docs/screen-$state.png" "$work/$state.png"
done
bash "$root/scripts/run.sh" --preview "$work/adapter.bin" --state review --details --size 1100x1190 --out "$work/map.png"
rm -f "$root/docs/screen-map.png"
optipng -quiet -o5 -strip all -out "$root/docs/screen-map.png" "$work/map.png"
