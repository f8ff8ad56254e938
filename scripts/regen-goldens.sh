#!/usr/bin/env bash
# Rewrites the goldens in tests/golden (per-tick replayer traces, the PCM hash of the intro song)
# from the current code. Run it only
# after a change meant to alter playback, then review `git diff tests/golden` before committing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release -- player_tests
PELVOXA_REGEN_GOLDENS=1 build/release/tests/player_tests --gtest_filter='GoldenTrace.*:GoldenPcm.*'
git status --short tests/golden
