#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh NAME [cmake options...] [-- targets...]
# NAME is release, asan (AddressSanitizer + UndefinedBehaviorSanitizer), tsan or fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1; shift
options=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
case "$name" in
  release) options+=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) options+=(-DCMAKE_BUILD_TYPE=Debug "-DPELVOXA_SANITIZE=address,undefined") ;;
  tsan) options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELVOXA_SANITIZE=thread -DPELVOXA_THREAD_TESTS_ONLY=ON) ;;
  fuzz) options+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPELVOXA_FUZZ=ON) ;;
  *) echo "build.sh: unknown build $name" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cmake -S . -B "build/$name" -G Ninja "${options[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "build/$name" --target "${targets[@]}"
else
  cmake --build "build/$name"
fi
