#!/usr/bin/env bash
# Builds the web pages into build/web/site: the player page (web/player) with the player library
# compiled to WebAssembly. scripts/web.sh --serve then serves them on http://127.0.0.1:8000/
# (PELVOXA_WEB_PORT) until Ctrl+C. Installs the web toolchain first when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
serve=0
for argument in "$@"; do
  case "$argument" in
    --serve) serve=1 ;;
    *) echo "web.sh: unknown option $argument (only --serve)" >&2; exit 2 ;;
  esac
done
scripts/install-web-deps.sh
# Debian's toolchain finds its Node modules only through NODE_PATH; its system libraries come
# prebuilt with the package.
export NODE_PATH=/usr/share/nodejs
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
emcmake cmake -S . -B build/web -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELVOXA_PLAYER_ONLY=ON >/dev/null
cmake --build build/web --target web_player
site=build/web/site
rm -rf "$site"
mkdir -p "$site"
cp -r web/. "$site/"
cp build/web/platform/web/web_player.js "$site/player/"
echo "web.sh: the pages are in $site"
if [ "$serve" = 1 ]; then
  exec node web/tools/serve.mjs "$site" "${PELVOXA_WEB_PORT:-8000}"
fi
