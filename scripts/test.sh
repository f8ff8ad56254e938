#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: the release build (with the long
# runs and the end-to-end tests), the web pages in headless Chromium, the suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the tests that start threads under
# ThreadSanitizer, each in its own build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
start=$SECONDS
jobs=$(nproc)
stage=$SECONDS
took() { echo "-- $1 took $((SECONDS - stage)) s"; stage=$SECONDS; }

echo "== release build"
scripts/build.sh release
(cd build/release && ctest --output-on-failure -j"$jobs")
took "release build and tests"

echo "== web pages in headless Chromium"
scripts/web.sh
# A corpus song when the corpus lies beside the checkout, else the intro's own.
song=../shared/corpus/songs/dontyou.xm
[ -f "$song" ] || song=assets/song.xm
node web/tools/browser_test.mjs --site build/web/site --tools build/release/tools --song "$song" --out build/web/test
took "web build and browser tests"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh asan
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -LE 'e2e|long')
took "sanitizer build and tests"

if compgen -G 'tests/threads/*.cpp' >/dev/null; then
  echo "== ThreadSanitizer (tests that start threads)"
  scripts/build.sh tsan -- threads_tests
  (cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L threads)
  took "ThreadSanitizer build and tests"
fi

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzzing (60 s per target)"
  scripts/build.sh fuzz -- fuzz_targets
  scripts/run-fuzzers.sh build/fuzz 60
  took "fuzz build and runs"
fi
echo "== all test runs passed in $((SECONDS - start)) s"
