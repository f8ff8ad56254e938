#!/usr/bin/env bash
# Installs what is missing, builds and starts the intro.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release -- intro
exec build/release/show/intro
