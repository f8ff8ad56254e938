#!/usr/bin/env bash
# The intro under a virtual X server: its window appears with the title, the loading screen is on
# the screen (white bar frame, black inside, the picture around it), and Escape ends it with exit
# code 0 within a few seconds. Every wait is bounded; the intro is killed on any failure.
set -uo pipefail
build=$1
intro=$build/show/intro
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/run.sh" <<'INNER'
#!/usr/bin/env bash
set -uo pipefail
intro=$1; work=$2
fail() { echo "intro_xvfb: $*" >&2; kill "$pid" 2>/dev/null; sleep 0.5; kill -9 "$pid" 2>/dev/null; exit 1; }
PELVOXA_AUDIO=clock "$intro" 2>"$work/stderr" &
pid=$!
window=$(timeout 20 xdotool search --sync --name "Morrowgate - Pelvoxa01" | head -n1)
[ -n "$window" ] || fail "no window titled 'Morrowgate - Pelvoxa01' within 20 s"
sleep 1.5
xwd -root -silent | convert xwd:- png:"$work/screen.png" || fail "cannot take a screenshot"
pixel() { convert "$work/screen.png" -format "%[fx:int(255*u.r)],%[fx:int(255*u.g)],%[fx:int(255*u.b)]" -crop "1x1+$1+$2" info:; }
frame=$(pixel 231 382); inside=$(pixel 300 420); picture=$(pixel 320 200)
[ "$frame" = "255,255,255" ] || fail "bar frame at (231,382) is $frame, not white"
[ "$inside" = "0,0,0" ] || fail "inside of the bar at (300,420) is $inside, not black"
[ "$picture" != "0,0,0" ] || fail "the loading picture at (320,200) is black"
xdotool windowfocus --sync "$window" 2>/dev/null; xdotool key Escape
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the intro did not end within 5 s of Escape"
wait "$pid"; code=$?
[ "$code" -eq 0 ] || { cat "$work/stderr" >&2; echo "intro_xvfb: exit code $code" >&2; exit 1; }
echo "intro_xvfb: window, loading screen and Escape all fine"
INNER
chmod +x "$work/run.sh"
timeout 90 xvfb-run -a -s "-screen 0 640x480x24" "$work/run.sh" "$intro" "$work"
status=$?
if [ -n "${PELVOXA_KEEP_SCREENSHOT:-}" ] && [ -f "$work/screen.png" ]; then cp "$work/screen.png" "$PELVOXA_KEEP_SCREENSHOT"; fi
exit $status
