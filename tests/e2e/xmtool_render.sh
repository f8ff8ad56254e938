#!/usr/bin/env bash
# xmtool render end to end: the intro's song renders to a WAV file of exactly 3,273,984 frames (its
# 928 rows of 3528 frames, up to the return to the restart position); --seconds renders that long;
# a missing song and a missing output fail with their exit codes.
set -uo pipefail
build=$1
xmtool=$build/tools/xmtool
song=$(dirname "$0")/../../assets/song.xm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "xmtool_render: $*" >&2; exit 1; }
frames() { python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes(), w.getframerate(), w.getnchannels(), w.getsampwidth())' "$1"; }

"$xmtool" render "$song" -o "$work/song.wav" >/dev/null || fail "render of the intro's song failed"
[ "$(frames "$work/song.wav")" = "3273984 44100 2 2" ] || fail "song.wav is $(frames "$work/song.wav")"
"$xmtool" render "$song" -o "$work/short.wav" --seconds 1.5 >/dev/null || fail "--seconds 1.5 failed"
[ "$(frames "$work/short.wav")" = "66150 44100 2 2" ] || fail "short.wav is $(frames "$work/short.wav")"
"$xmtool" render "$work/missing.xm" -o "$work/x.wav" 2>/dev/null; [ $? -eq 1 ] || fail "a missing song must exit 1"
"$xmtool" render "$song" 2>/dev/null; [ $? -eq 2 ] || fail "a missing -o must exit 2"
echo "xmtool_render: ok"
