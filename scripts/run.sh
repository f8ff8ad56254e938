#!/usr/bin/env bash
# Installs what is missing, builds and starts the intro in its window. On a machine without a
# display (neither DISPLAY nor WAYLAND_DISPLAY set) it captures the intro to a video file instead:
# intro.mp4 here, or the path in PELVOXA_VIDEO.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  scripts/build.sh release -- intro-capture
  video=${PELVOXA_VIDEO:-$PWD/intro.mp4}
  echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): capturing the intro to $video"
  build/release/tools/intro-capture -o "$video"
  echo "run: the intro is in $video (play it with: ffplay $video)"
  exit 0
fi
scripts/build.sh release -- intro
exec build/release/show/intro
