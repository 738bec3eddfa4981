#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given arguments. The
# program runs in the caller's folder, so relative paths in the arguments mean what they say.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && bash scripts/setup.sh && bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release >/dev/null)
program="$root/build/release/kelmora"
# A preview renders the real window; on a machine without a screen it gets a virtual one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  for argument in "$@"; do
    if [ "$argument" = "--preview" ]; then
      exec xvfb-run -a -s "-screen 0 1920x1200x24" "$program" "$@"
    fi
  done
fi
exec "$program" "$@"
