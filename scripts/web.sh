#!/usr/bin/env bash
# Builds the web pages into build/web/site: the intro (web/intro) and the module player
# (web/player), with the show and the player library compiled to WebAssembly. The show's images
# and font are decoded and rasterised first by a desktop tool (prepare_web_show, in build/release).
# scripts/web.sh --serve then serves them on http://127.0.0.1:8000/ (PELVOXA_WEB_PORT) until
# Ctrl+C. Installs what is missing first, the desktop's packages and the web toolchain.
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0
for argument in "$@"; do
  case "$argument" in
    --serve) serve=1 ;;
    *) echo "web.sh: unknown option $argument (only --serve)" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
scripts/install-web-deps.sh
scripts/build.sh release -- prepare_web_show
mkdir -p build/web
build/release/tools/prepare_web_show build/web/show_prepared.bin
# Debian's toolchain finds its Node modules only through NODE_PATH; its system libraries come
# prebuilt with the package.
export NODE_PATH=/usr/share/nodejs
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
emcmake cmake -S . -B build/web -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELVOXA_PLAYER_ONLY=ON \
  -DPELVOXA_WEB_SHOW_DATA="$PWD/build/web/show_prepared.bin" >/dev/null
cmake --build build/web --target web_player web_intro
site=build/web/site
rm -rf "$site"
mkdir -p "$site"
cp -r web/intro web/player "$site/"
cp build/web/platform/web/web_player.js "$site/player/"
cp build/web/platform/web/web_intro.js "$site/intro/"
cp assets/song.xm "$site/intro/"
printf '%s\n' '<!doctype html><meta charset="utf-8"><title>Pelvoxa01</title>' \
  '<p><a href="intro/">The intro</a> · <a href="player/">The module player</a></p>' >"$site/index.html"
echo "web.sh: the pages are in $site"
if [ "$serve" = 1 ]; then
  exec node web/tools/serve.mjs "$site" "${PELVOXA_WEB_PORT:-8000}"
fi
