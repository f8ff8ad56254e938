#!/usr/bin/env bash
# xmtool play as a user sees it, in a terminal under tmux on the silent clock device: the status block
# shows the song and moves on, right and left change the order position, space pauses (the time
# holds), q quits with code 0 and leaves the terminal as it was. Every wait is bounded.
set -uo pipefail
build=$1
xmtool=$build/tools/xmtool
song=$(cd "$(dirname "$0")/../.." && pwd)/assets/song.xm
session=xmtool_play_$$
work=$(mktemp -d)
cleanup() { tmux kill-session -t "$session" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "xmtool_play_tmux: $*" >&2; tmux capture-pane -p -t "$session" >&2 2>/dev/null; exit 1; }
command -v tmux >/dev/null || fail "tmux is not installed"

screen() { tmux capture-pane -p -t "$session"; }
# Waits up to 10 s for the screen to match a pattern.
wait_for() {
  for _ in $(seq 100); do
    screen | grep -Eq "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed /$1/"
}
field() { screen | sed -nE "s/.*$1 +([0-9]+).*/\1/p" | head -1; }
clock() { screen | grep -Eo '^[0-9]+:[0-9]{2}\.[0-9]' | head -1; }

tmux new-session -d -s "$session" -x 100 -y 12 \
  "stty -a >'$work/stty.before'; PELVOXA_AUDIO=clock '$xmtool' play '$song'; echo \"exit=\$?\" >'$work/exit'; stty -a >'$work/stty.after'; sleep 60"
wait_for '^order +0/15 +pattern'
wait_for 'channels \|'
first=$(clock)
wait_for "^0:0[1-9]"  # the time moves on
[ "$(clock)" != "$first" ] || fail "the time did not move"

tmux send-keys -t "$session" Right
wait_for '^order +1/15'
tmux send-keys -t "$session" Right
wait_for '^order +2/15'
tmux send-keys -t "$session" Left
wait_for '^order +1/15'

tmux send-keys -t "$session" Space
wait_for 'paused'
held=$(clock)
sleep 0.5
[ "$(clock)" = "$held" ] || fail "the time moved while paused ($held, then $(clock))"
tmux send-keys -t "$session" Space
for _ in $(seq 50); do [ "$(clock)" != "$held" ] && break; sleep 0.1; done
[ "$(clock)" != "$held" ] || fail "the time did not go on after resuming"

tmux send-keys -t "$session" q
for _ in $(seq 50); do [ -s "$work/exit" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = "exit=0" ] || fail "q did not quit with code 0: $(cat "$work/exit" 2>/dev/null)"
cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal settings were not restored"
echo "xmtool_play_tmux: ok"
