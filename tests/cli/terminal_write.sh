#!/usr/bin/env bash
# A change made from a terminal, as a user over SSH makes it: kelmora --write in a tmux pane on
# the simulated adapter, first without --confirm, then with the digits it printed; the pane must
# show the progress line, the replug request and "Applied", and the exit code 0.
#   terminal_write.sh PROGRAM WORK_FOLDER
set -uo pipefail
program=$1 work=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
socket="$work/tmux.socket"
session=kelmora-write
tmux_() { tmux -S "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$work"' EXIT

# A wide pane without a display, so the lines are not wrapped and no window can open; the
# practice backups go to the work folder.
tmux_ new-session -d -s "$session" -x 250 -y 60 "env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR='$work' bash --norc --noprofile"
tmux_ send-keys -t "$session" "cd '$work' && PS1='$ '" Enter

# Waits until the pane shows the pattern (extended regular expression), for up to 60 seconds.
pane_shows() {
  for _ in $(seq 600); do
    tmux_ capture-pane -p -J -t "$session" -S -200 | grep -qE "$1" && return 0
    sleep 0.1
  done
  echo "FAIL: the pane never showed /$1/:"
  tmux_ capture-pane -p -J -t "$session" -S -200
  exit 1
}

tmux_ send-keys -t "$session" "'$program' --write --mac 88C9B34A710F --simulate; echo \"dry run exit \$?\"" Enter
pane_shows '^dry run exit 0$'
command=$(tmux_ capture-pane -p -J -t "$session" -S -200 |
          sed -n 's/^Nothing written\. To write exactly this change run: //p' | tail -1)
[[ $command == *" --confirm "[0-9a-f]* ]] || { echo "FAIL: no command to confirm with: '$command'"; exit 1; }

tmux_ send-keys -t "$session" "$command; echo \"write exit \$?\"" Enter
pane_shows '^write exit [0-9]+$'
pane=$(tmux_ capture-pane -p -J -t "$session" -S -200)
failures=0
for want in '^Checking, writing and verifying\. Do not unplug the adapter\. +[0-9]+%' \
            '^Done\. Unplug the adapter and plug it back in\.$' \
            '^Simulation: the adapter was unplugged\.$' \
            '^Simulation: the adapter was plugged back in\.$' \
            '^Applied: MAC 88:C9:B3:4A:71:0F, serial 000388C9B34A710F$' \
            '^write exit 0$'; do
  grep -qE "$want" <<<"$pane" || { echo "FAIL: the pane does not show /$want/"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || { echo "$pane"; exit 1; }
echo "terminal write checks passed"
