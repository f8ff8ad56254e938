#!/usr/bin/env bash
# Installs what the web build and its browser tests need beyond the desktop's packages: the
# WebAssembly toolchain, Node (which runs it and drives the browser tests) and Chromium. Only the
# missing ones, through scripts/install-deps.sh's own installer.
set -euo pipefail
cd "$(dirname "$0")/.."
PELVOXA_PACKAGES="emscripten nodejs chromium" scripts/install-deps.sh
