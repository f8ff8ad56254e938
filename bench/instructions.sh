#!/usr/bin/env bash
# Instructions of the block path (MixBlock and all it calls: ticks, mixing, conversion) per second of
# audio, for every corpus song and the three bench songs (a 4-channel MOD, a 16-channel S3M and a
# 64-channel IT heavy with new-note actions and filters, written by bench/make_bench_songs) rendered to its end by its format's default profile with each
# interpolation, counted exactly by callgrind (timings on a shared machine are noise; instruction
# counts are not). Prints a table.
#   bench/instructions.sh [BUILD_DIR] [--sync] [INTERPOLATION...]
# BUILD_DIR defaults to build/release (build it with scripts/build.sh release); the interpolations
# to nearest linear cubic sinc. The songs are PELVOXA_CORPUS_DIR/songs/*.xm (by default the corpus
# beside the checkout); one that does not load is listed as not loaded, with the reason. --sync
# counts each song twice, rendered and read through pulled playback with the events and channel
# states recorded, and shows both and what the host's side adds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
case "${1:-}" in
  "" | nearest | linear | cubic | sinc | --sync) ;;
  *) build=$1; shift ;;
esac
sync=0
if [ "${1:-}" = --sync ]; then sync=1; shift; fi
interpolations=("$@")
[ ${#interpolations[@]} -gt 0 ] || interpolations=(nearest linear cubic sinc)
for interpolation in "${interpolations[@]}"; do
  case "$interpolation" in
    nearest | linear | cubic | sinc) ;;
    *) echo "instructions: unknown interpolation $interpolation" >&2; exit 2 ;;
  esac
done
command -v valgrind >/dev/null || { echo "instructions: needs valgrind (apt-get install valgrind)" >&2; exit 2; }
corpus=${PELVOXA_CORPUS_DIR:-$(pwd)/../shared/corpus}
if ! compgen -G "$corpus/songs/*.xm" >/dev/null; then
  echo "instructions: no songs in $corpus/songs (set PELVOXA_CORPUS_DIR)" >&2
  exit 2
fi
[ -f "$build/CMakeCache.txt" ] || { echo "instructions: no build in $build (scripts/build.sh release)" >&2; exit 2; }
driver=$build/bench/block_path_instructions
cmake --build "$build" --target block_path_instructions make_bench_songs >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs"
"$build/bench/make_bench_songs" "$work/songs"
kernels=""
header="| song | seconds |"
rule="|---|---:|"
for interpolation in "${interpolations[@]}"; do
  if [ $sync = 1 ]; then
    header+=" $interpolation render | $interpolation sync | added |"
    rule+="---:|---:|---:|"
  else
    header+=" $interpolation |"
    rule+="---:|"
  fi
done
# Instructions of one run, in millions per second of audio.
count() {
  valgrind --tool=callgrind --toggle-collect='MixBlock*' --callgrind-out-file="$work/out" \
    "$driver" "$@" >"$work/stdout" 2>"$work/stderr"
  local collected frames rate
  collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/stderr")
  read -r _ frames _ rate _ _ <"$work/stdout"
  awk -v c="$collected" -v f="$frames" -v r="$rate" 'BEGIN { printf "%.2f", c / (f / r) / 1e6 }'
}
rows=()
for song in "$corpus"/songs/*.xm "$work"/songs/*; do
  name=$(basename "$song")
  name=${name%.xm}
  if ! "$driver" "$song" linear 1 >"$work/probe" 2>&1; then
    rows+=("| $name | not loaded: $(sed 's/^not loaded: //' "$work/probe" | head -n 1) |")
    continue
  fi
  row="" seconds=""
  for interpolation in "${interpolations[@]}"; do
    rendered=$(count "$song" "$interpolation")
    read -r _ frames _ rate _ kernels <"$work/stdout"
    seconds=$(awk -v f="$frames" -v r="$rate" 'BEGIN { printf "%.1f", f / r }')
    row+=" $rendered |"
    if [ $sync = 1 ]; then
      synced=$(count "$song" "$interpolation" sync)
      row+=" $synced | $(awk -v a="$rendered" -v b="$synced" 'BEGIN { printf "%+.1f %%", (b / a - 1) * 100 }') |"
    fi
  done
  rows+=("| $name | $seconds |$row")
done
echo "Block path, million instructions per second of audio (callgrind; ${kernels:-no} kernels; songs to their end)"
echo
echo "$header"
echo "$rule"
printf '%s\n' "${rows[@]}"
