#!/usr/bin/env bash
# intro-capture as a user runs it: three seconds of the intro (9 s to 12 s, across the switch from
# the loading screen to the logo at 10.24 s) to MP4, checked with ffprobe (H.264 640x480 at 60 fps,
# AAC audio, 3 s long) and by a frame on each side of the switch; PNG frames; bad usage and a
# missing ffmpeg or output folder give their exit codes and messages; a start past the intro is
# refused up front; progress counts from --start.
set -uo pipefail
build=$1
capture=$build/tools/intro-capture
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "intro_capture: $*" >&2; exit 1; }

timeout 120 "$capture" --quiet --start 9 --end 12 -o "$work/clip.mp4" >"$work/stdout" 2>"$work/stderr"
code=$?
[ "$code" -eq 0 ] || { cat "$work/stderr" >&2; fail "exit code $code for a 3 s capture"; }
grep -q "wrote $work/clip.mp4" "$work/stdout" || fail "no report of the file written: $(cat "$work/stdout")"

probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=noprint_wrappers=1:nokey=1 "$work/clip.mp4"; }
[ "$(probe v:0 stream=codec_name)" = h264 ] || fail "video codec is $(probe v:0 stream=codec_name), not h264"
[ "$(probe v:0 stream=width,height | tr '\n' x)" = 640x480x ] || fail "video size is not 640x480"
[ "$(probe v:0 stream=r_frame_rate)" = 60/1 ] || fail "frame rate is $(probe v:0 stream=r_frame_rate), not 60/1"
[ "$(probe v:0 stream=nb_frames)" = 180 ] || fail "$(probe v:0 stream=nb_frames) frames, not 180"
[ "$(probe a:0 stream=codec_name)" = aac ] || fail "audio codec is $(probe a:0 stream=codec_name), not aac"
[ "$(probe a:0 stream=sample_rate)" = 44100 ] || fail "audio rate is $(probe a:0 stream=sample_rate)"
[ "$(probe a:0 stream=channels)" = 2 ] || fail "audio is not stereo"
duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$work/clip.mp4")
awk -v d="$duration" 'BEGIN { exit !(d > 2.97 && d < 3.05) }' || fail "duration $duration s, not 3 s"

# 9.5 s into the intro the loading bar's white frame is at (231,382); at 11.5 s the logo is there.
pixel() {
  ffmpeg -v error -y -ss "$1" -i "$work/clip.mp4" -frames:v 1 "$work/at.png" || fail "cannot extract a frame at $1 s"
  convert "$work/at.png" -format "%[fx:int(255*u.r)] %[fx:int(255*u.g)] %[fx:int(255*u.b)]" -crop "1x1+$2+$3" info:
}
read -r r g b <<<"$(pixel 0.5 231 382)"
[ "$r" -gt 230 ] && [ "$g" -gt 230 ] && [ "$b" -gt 230 ] || fail "no white bar frame at 9.5 s: $r $g $b"
read -r r g b <<<"$(pixel 2.5 231 382)"
[ "$r" -gt 230 ] && [ "$g" -gt 230 ] && [ "$b" -gt 230 ] && fail "still the loading screen at 11.5 s"

# PNG frames: frames 612 to 617 of the intro (10.2 s to 10.3 s) and their audio.
timeout 60 "$capture" --quiet --start 10.2 --end 10.3 --png "$work/frames" >/dev/null 2>"$work/stderr" ||
  { cat "$work/stderr" >&2; fail "PNG capture failed"; }
[ "$(ls "$work/frames" | tr '\n' ' ')" = "audio.wav frame_000612.png frame_000613.png frame_000614.png frame_000615.png frame_000616.png frame_000617.png " ] ||
  fail "unexpected PNG folder: $(ls "$work/frames" | tr '\n' ' ')"
[ "$(ffprobe -v error -show_entries stream=duration_ts -of default=noprint_wrappers=1:nokey=1 "$work/frames/audio.wav")" = 4410 ] ||
  fail "audio.wav does not hold 0.1 s"

# Bad usage is exit code 2; a missing ffmpeg is exit code 1 with a message that says so.
"$capture" --fps 0 >/dev/null 2>&1; code=$?
[ "$code" -eq 2 ] || fail "--fps 0 gave exit code $code, not 2"
"$capture" --start 5 --end 4 >/dev/null 2>&1; code=$?
[ "$code" -eq 2 ] || fail "--end before --start gave exit code $code, not 2"
PATH=/nonexistent "$capture" -o "$work/none.mp4" >/dev/null 2>"$work/stderr"; code=$?
[ "$code" -eq 1 ] || fail "without ffmpeg the exit code is $code, not 1"
grep -q "ffmpeg is not installed" "$work/stderr" || fail "without ffmpeg the message is: $(cat "$work/stderr")"
[ ! -e "$work/none.mp4" ] || fail "a file was written without ffmpeg"
"$capture" -o "$work/missing/clip.mp4" >/dev/null 2>"$work/stderr"; code=$?
[ "$code" -eq 1 ] && grep -q "not a writable folder" "$work/stderr" || fail "an output in a missing folder gave $code: $(cat "$work/stderr")"
# A range past the intro's end is refused before the capture starts, and nothing is written.
"$capture" --start 80 -o "$work/late.mp4" >/dev/null 2>"$work/stderr"; code=$?
[ "$code" -eq 2 ] && grep -q "lies past the intro's end" "$work/stderr" || fail "--start 80 gave $code: $(cat "$work/stderr")"
[ ! -e "$work/late.mp4" ] || fail "a file was written for a range past the intro"
# Progress counts the range from --start: half a second of audio, not ten and a half.
timeout 60 "$capture" --start 10 --end 10.5 --png "$work/half" >/dev/null 2>"$work/stderr" ||
  { cat "$work/stderr" >&2; fail "the half-second capture failed"; }
tail -1 "$work/stderr" | grep -q "100%  *0.50 s of audio" || fail "progress did not count from --start: $(tail -1 "$work/stderr")"
echo "intro_capture: MP4, PNG frames, usage and missing ffmpeg all fine"
