#!/usr/bin/env bash
# xmtool play as a user sees it, in a terminal under tmux on the silent clock device: the view shows
# the song and its pattern, and moves on; right and left change the order position; "." and "30t"
# seek by time; "3m" mutes channel 3; space pauses (the time holds, a seek keeps it paused) and
# resumes; - and > change gain and separation; i shows the song's message and instruments; the view
# fits a resized terminal; n, p and l move in and show a list of songs; q quits with code 0, Ctrl-C
# with 130, and both leave the terminal as it was.
# Every wait is a bounded poll of the screen.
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
clock() { screen | grep -Eo '^[0-9]+:[0-9]{2}\.[0-9]' | head -1; }
seconds() { clock | awk -F: '{ print $1 * 60 + $2 }'; }
# Waits up to 10 s for the clock to stay the same over five readings a tenth of a second apart.
wait_for_steady_clock() {
  local last="" same=0
  for _ in $(seq 100); do
    now=$(clock)
    if [ -n "$now" ] && [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
    [ "$same" -ge 5 ] && return 0
    last=$now
    sleep 0.1
  done
  fail "the clock never held still"
}
# Starts play on the songs given (the intro's song when none are).
start() {
  local songs="'$song'"
  [ $# -gt 0 ] && songs="$*"
  tmux new-session -d -s "$session" -x 100 -y 30 \
    "stty -g >'$work/stty.before'; PELVOXA_AUDIO=clock '$xmtool' play $songs; echo \"exit=\$?\" >'$work/exit'; stty -g >'$work/stty.after'; sleep 60"
}
wait_for_exit() {
  for _ in $(seq 100); do [ -s "$work/exit" ] && break; sleep 0.1; done
  [ "$(cat "$work/exit" 2>/dev/null)" = "exit=$1" ] || fail "expected exit=$1, got $(cat "$work/exit" 2>/dev/null)"
  cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal settings were not restored"
}

start
wait_for '^order +0/15 +pattern'
wait_for 'channels \|'
wait_for '^ +\|1 +\|2 '               # the pattern view's channel header
wait_for '^ *[0-9]+ \|[.A-G=]'        # its rows
wait_for '^space pause'               # the line of keys
first=$(clock)
wait_for "^0:0[1-9]"  # the time moves on
[ "$(clock)" != "$first" ] || fail "the time did not move"

tmux send-keys -t "$session" Right
wait_for '^order +1/15'
tmux send-keys -t "$session" Right
wait_for '^order +2/15'
tmux send-keys -t "$session" Left
wait_for '^order +1/15'

# Seeking by time: five seconds on, then to second 30.
before=$(seconds)
tmux send-keys -t "$session" .
for _ in $(seq 100); do awk -v a="$(seconds)" -v b="$before" 'BEGIN { exit !(a >= b + 4.5) }' && break; sleep 0.1; done
awk -v a="$(seconds)" -v b="$before" 'BEGIN { exit !(a >= b + 4.5) }' || fail "'.' did not seek 5 s on from $before"
tmux send-keys -t "$session" 3 0 t
wait_for '^0:3[0-9]\.'

tmux send-keys -t "$session" 3 m
wait_for '\|3 muted'
wait_for 'muted 3'

tmux send-keys -t "$session" Space
wait_for 'paused'
wait_for_steady_clock
held=$(clock)
for _ in $(seq 5); do
  sleep 0.1
  [ "$(clock)" = "$held" ] || fail "the time moved while paused ($held, then $(clock))"
done
# A seek while paused goes there and stays paused.
tmux send-keys -t "$session" .
for _ in $(seq 100); do [ "$(clock)" != "$held" ] && break; sleep 0.1; done
[ "$(clock)" != "$held" ] || fail "'.' while paused did not seek"
wait_for_steady_clock
screen | grep -q 'paused' || fail "a seek while paused resumed playback"
held=$(clock)
for _ in $(seq 5); do
  sleep 0.1
  [ "$(clock)" = "$held" ] || fail "the time moved after a seek while paused ($held, then $(clock))"
done
tmux send-keys -t "$session" Space
for _ in $(seq 100); do [ "$(clock)" != "$held" ] && break; sleep 0.1; done
[ "$(clock)" != "$held" ] || fail "the time did not go on after resuming"

# Gain and separation keys, and the page of the song's message and instruments.
tmux send-keys -t "$session" - - '>'
wait_for 'gain -2 dB  separation 110 %'
tmux send-keys -t "$session" i
wait_for '^message and instruments of '
wait_for '^instruments: '
tmux send-keys -t "$session" i
wait_for '^ +\|1 +\|2 '

# A narrower, shorter terminal: every line fits, the view is redrawn at the new size.
tmux resize-window -t "$session" -x 50 -y 12
fits() { screen | python3 -c 'import sys; sys.exit(any(len(line.rstrip("\n")) >= 50 for line in sys.stdin))'; }
for _ in $(seq 100); do fits && screen | grep -q '^space pause' && break; sleep 0.1; done
fits || fail "a line is wider than the resized terminal"
wait_for '^order +[0-9]+/15'

tmux send-keys -t "$session" q
wait_for_exit 0

# A list of two: n and p go to the next and the previous song, l lists them; Ctrl-C: exit code
# 130, and the terminal as it was.
tmux kill-session -t "$session"
rm -f "$work/exit"
start "'$song'" "'$song'"
wait_for '^order +0/15'
wait_for '\[1/2\]$'
tmux send-keys -t "$session" n
wait_for '\[2/2\]$'
tmux send-keys -t "$session" p
wait_for '\[1/2\]$'
tmux send-keys -t "$session" l
wait_for '^the list: 2 songs'
wait_for '^> 1\. '
tmux send-keys -t "$session" C-c
wait_for_exit 130
echo "xmtool_play_tmux: ok"
