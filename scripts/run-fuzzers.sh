#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for SECONDS each: scripts/run-fuzzers.sh BUILD_DIR SECONDS
# Seeds are the corpus songs, the MOD and S3M test suites and the malformed files (the shared ones and
# the project's own); new inputs go to a temporary corpus folder.
# Exits nonzero when a target finds a crash (the input is kept in BUILD_DIR/fuzz-artifacts).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1 seconds=$2
corpus_root=${PELVOXA_CORPUS_DIR:-$(pwd)/../shared/corpus}
[ -d "$corpus_root" ] || { echo "run-fuzzers: no seed corpus at $corpus_root (set PELVOXA_CORPUS_DIR)" >&2; exit 2; }
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
cp "$corpus_root"/songs/* "$corpus_root"/malformed/* "$work/seeds/" 2>/dev/null || true
cp "$corpus_root"/modsuite/*.mod "$corpus_root"/s3msuite/*.s3m "$work/seeds/" 2>/dev/null || true
cp tests/malformed/*.xm tests/malformed/*.mod tests/malformed/*.s3m "$work/seeds/" 2>/dev/null || true
[ -f assets/song.xm ] && cp assets/song.xm "$work/seeds/embedded_song.xm"

targets=$(find "$build/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ -z "$targets" ]; then
  echo "run-fuzzers: no fuzz targets in $build/tests/fuzz" >&2
  exit 1
fi
status=0
for target in $targets; do
  name=$(basename "$target")
  mkdir -p "$work/$name"
  log=$artifacts/$name.log
  echo "== $name for $seconds s (log: $log)"
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" "$work/seeds" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  else
    echo "run-fuzzers: $name failed:" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
    status=1
  fi
done
exit $status
