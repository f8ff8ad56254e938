#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for SECONDS each: scripts/run-fuzzers.sh BUILD_DIR SECONDS
# Seeds are every song of the corpus (the songs, the malformed files, the playback test suites),
# the hostile inputs of tests/malformed and the intro's song. New inputs go to a temporary corpus
# folder, or to PELVOXA_FUZZ_CORPUS/TARGET when that names a folder to keep them in across runs.
# Prints, per target and in all, the executions, the coverage reached (libFuzzer's cov: edges and
# ft: features) and the inputs the run added. Exits nonzero when a target finds a crash (the input
# is kept in BUILD_DIR/fuzz-artifacts). An input that runs longer than PELVOXA_FUZZ_TIMEOUT seconds of
# wall-clock time (10 by default) counts as a hang; raise it for long runs at a low priority on a
# busy machine, where a slow input is a starved process rather than a slow song.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
  echo "usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1 seconds=$2
timeout=${PELVOXA_FUZZ_TIMEOUT:-10}
corpus_root=${PELVOXA_CORPUS_DIR:-$(pwd)/../shared/corpus}
[ -d "$corpus_root" ] || { echo "run-fuzzers: no seed corpus at $corpus_root (set PELVOXA_CORPUS_DIR)" >&2; exit 2; }
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
for folder in "$corpus_root"/*/ tests/malformed/; do
  for file in "$folder"*; do
    case "$file" in *.md|*.cpp|*.txt) continue ;; esac
    [ -f "$file" ] && cp "$file" "$work/seeds/$(basename "$folder")_$(basename "$file")"
  done
done
[ -f assets/song.xm ] && cp assets/song.xm "$work/seeds/embedded_song.xm"

targets=$(find "$build/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ -z "$targets" ]; then
  echo "run-fuzzers: no fuzz targets in $build/tests/fuzz" >&2
  exit 1
fi
status=0
total=0
printf '%-20s %14s %8s %8s %10s %8s\n' target executions cov ft "new inputs" "peak MB"
for target in $targets; do
  name=$(basename "$target")
  found=$work/$name
  [ -n "${PELVOXA_FUZZ_CORPUS:-}" ] && found=$PELVOXA_FUZZ_CORPUS/$name
  mkdir -p "$found"
  before=$(find "$found" -type f | wc -l)
  log=$artifacts/$name.log
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout="$timeout" -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$found" "$work/seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    # The last status line: "#N  DONE/REDUCE/...  cov: C ft: F ..."
    cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    after=$(find "$found" -type f | wc -l)
    printf '%-20s %14s %8s %8s %10s %8s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$((after - before))" "${peak:-?}"
    total=$((total + ${runs:-0}))
  else
    echo "run-fuzzers: $name failed (log: $log):" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
    status=1
  fi
done
echo "run-fuzzers: $total executions in all"
exit $status
