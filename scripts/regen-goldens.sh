#!/usr/bin/env bash
# Rewrites the golden per-tick replayer traces in tests/golden from the current code. Run it only
# after a change meant to alter playback, then review `git diff tests/golden` before committing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release -- player_tests
PELVOXA_REGEN_GOLDENS=1 build/release/tests/player_tests --gtest_filter='GoldenTrace.*'
git status --short tests/golden
