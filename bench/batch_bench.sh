#!/usr/bin/env bash
# Batch conversion of many small recordings (survey records: noisy channels with spikes, a
# track that doubles back with jitter and drop-outs), as field days leave them: files a
# second for each format, beside the catalog of the same files as a reference read in
# the same run.
#   bench/batch_bench.sh [build-dir] [files] [records-per-file]
set -euo pipefail
build=${1:-build}
files=${2:-2000}
records=${3:-100}
tool="$build/src/tool/datatool"
work=$(mktemp -d /tmp/batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
seq 1 "$files" | xargs -P "$(nproc)" -I{} "$tool" gen --count "$records" --shape survey --seed {} -o "$work/in/f{}.dat" >/dev/null
cat "$work"/in/*.dat >/dev/null # from the page cache, so the disk is not what is measured

rate() { awk -v n="$files" -v s="$1" 'BEGIN { printf "%.0f files/s (%.2f s)", n / s, s }'; }
start=$(date +%s.%N)
"$tool" catalog "$work/in" -o "$work/catalog.csv" >/dev/null
end=$(date +%s.%N)
echo "catalog of $files recordings of $records records: $(rate "$(echo "$end - $start" | bc)")"
for format in nc h5 csv gpx; do
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "$tool" convert "$work"/in/*.dat --to-dir "$work/out" --format "$format" >/dev/null
  end=$(date +%s.%N)
  made=$(find "$work/out" -name "*.$format" | wc -l)
  echo "convert --to-dir --format $format: $made of $files made, $(rate "$(echo "$end - $start" | bc)")"
done
