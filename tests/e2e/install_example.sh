#!/usr/bin/env bash
# The installed player as another program sees it: cmake --install into a temporary prefix, the
# README's examples built from examples/ against it with find_package (and one with pkg-config),
# and run on a tiny song. The README must show the examples as they are in examples/.
set -uo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_example: $*" >&2; exit 1; }

python3 - "$source" <<'PY' || fail "README.md does not show the examples as they are in examples/"
import sys, pathlib
root = pathlib.Path(sys.argv[1])
readme = (root / "README.md").read_text()
for name in ("play_from_memory.cpp", "render_to_buffer.cpp", "visualiser.cpp", "sync_tracks.cpp"):
    if (root / "examples" / name).read_text() not in readme:
        sys.exit(1)
PY

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
for file in include/pelvoxa/player.h include/pelvoxa/sdl_audio.h lib/libpelvoxa_player.a \
            lib/libpelvoxa_sdl_audio.a lib/cmake/pelvoxa_player/pelvoxa_player-config.cmake \
            lib/pkgconfig/pelvoxa_player.pc bin/xmtool bin/intro-capture share/man/man1/xmtool.1 \
            share/man/man1/intro-capture.1; do
  [ -e "$work/prefix/$file" ] || fail "the install lacks $file"
done

"$build/tools/make_tiny_song" "$work/tiny.xm" || fail "cannot write the tiny song"

# The song ends after 16 rows: 8 rows at speed 4 and, in the second pattern, 4 at speed 4 and 4 at
# speed 3, with 882 frames a tick at 125 BPM.
expected_frames=$(( (12 * 4 + 4 * 3) * 882 ))

cmake -S "$source/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the examples do not configure"; }
cmake --build "$work/examples" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the examples do not build"; }
rendered=$("$work/examples/render_to_buffer" "$work/tiny.xm") || fail "render_to_buffer failed"
case "$rendered" in
  "$expected_frames frames, peak "[1-9]*) ;;
  *) fail "render_to_buffer printed '$rendered', expected $expected_frames frames and sound" ;;
esac
played=$(SDL_AUDIODRIVER=dummy "$work/examples/play_from_memory" "$work/tiny.xm" 2>"$work/play.err") ||
  { cat "$work/play.err"; fail "play_from_memory failed"; }
[ "$(grep -c '^order [0-9]* row [0-9]* time [0-9]* ms$' <<<"$played")" = 10 ] || fail "play_from_memory printed: $played"
[ "$(tail -1 <<<"$played")" != "$(head -1 <<<"$played")" ] || fail "the position did not move: $played"

# The visualiser: a line every 40 ms with the position and each channel's note and meter; the
# tiny song's first note (C-4 on channel 0) shows, and its start is marked.
shown=$(SDL_AUDIODRIVER=dummy "$work/examples/visualiser" "$work/tiny.xm" 1 2>"$work/visualiser.err") ||
  { cat "$work/visualiser.err"; fail "visualiser failed"; }
[ "$(grep -c '^[0-9][0-9]:[0-9][0-9]\.[0-9][0-9] |.* |' <<<"$shown")" = 25 ] || fail "visualiser printed: $shown"
grep -q '|\*C-4 ' <<<"$shown" || fail "the visualiser shows no C-4 starting on a channel: $shown"

# The sync example: a line a picture (60 a second) up to the song's end, the rows growing.
synced=$("$work/examples/sync_tracks" "$work/tiny.xm") || fail "sync_tracks failed"
pictures=$(( expected_frames / 735 + 1 ))
[ "$(grep -c '^picture [0-9]* row [0-9.]* zoom [0-9.]* turn [0-9.]* flash [0-9.]*$' <<<"$synced")" = "$pictures" ] ||
  fail "sync_tracks printed $(wc -l <<<"$synced") lines, expected $pictures: $(head -3 <<<"$synced")"
[ "$(sed -n 2p <<<"$synced")" = "picture 1 row 0.208 zoom 1.002 turn 0.1 flash 0.00" ] ||
  fail "sync_tracks' second picture: $(sed -n 2p <<<"$synced")"

# The same program through pkg-config, the way a Makefile would build it.
export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
c++ -std=c++20 "$source/examples/render_to_buffer.cpp" -o "$work/render_pc" $(pkg-config --cflags --libs pelvoxa_player) ||
  fail "render_to_buffer does not build with pkg-config"
[ "$("$work/render_pc" "$work/tiny.xm")" = "$rendered" ] || fail "the pkg-config build renders differently"
echo "install_example: ok"
