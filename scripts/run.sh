#!/usr/bin/env bash
# Installs what the program needs (and nothing only the tests need), builds only the program
# and runs it with the given arguments. The program runs in the caller's folder, so relative
# paths in the arguments mean what they say.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$root/build/release/kelmora"

# A preview renders the real window; on a machine without a screen it gets a virtual one.
virtual_display=false
if [ -z "${DISPLAY:-}" ]; then
  for argument in "$@"; do
    [ "$argument" = "--preview" ] && virtual_display=true
  done
fi
profile=run
$virtual_display && profile=preview

# A first configuration leaves the tests and benchmarks out; a build folder that the test
# command configured keeps them, and only the program is built again.
options=()
[ -f "$root/build/release/CMakeCache.txt" ] || options=(-DKELMORA_TESTS=OFF -DKELMORA_BENCH=OFF)
(cd "$root" && bash scripts/setup.sh $profile &&
  bash scripts/build.sh release --target kelmora -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null)

if $virtual_display; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$program" "$@"
fi
exec "$program" "$@"
