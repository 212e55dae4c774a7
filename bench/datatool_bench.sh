#!/usr/bin/env bash
# datatool figures: CSV conversion speed and peak memory for 1M and 10M V2 records,
# then play into record over a socat pair with no pacing (1M records, byte for byte).
#   bench/datatool_bench.sh [build-dir]
set -euo pipefail
build=${1:-build}
tool="$build/src/tool/datatool"
work=$(mktemp -d /tmp/datatool-bench.XXXXXX)
trap 'kill ${socat_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

for n in 1000000 10000000; do
  "$tool" gen --count "$n" -o "$work/in.dat" >/dev/null
  cat "$work/in.dat" >/dev/null # read once, so the disk is not what is measured
  /usr/bin/time -f "%e %M" -o "$work/time" "$tool" csv "$work/in.dat" -o "$work/out.csv"
  read -r secs kib <"$work/time"
  bytes=$(stat -c %s "$work/out.csv")
  awk -v n="$n" -v s="$secs" -v b="$bytes" -v k="$kib" 'BEGIN {
    printf "csv %d records: %.0f MB of CSV in %.2f s = %.0f MB/s, peak memory %.1f MiB\n", n, b/1e6, s, b/1e6/s, k/1024 }'
done

socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" &
socat_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break; sleep 0.1; done
"$tool" gen --count 1000000 -o "$work/play.dat" >/dev/null
"$tool" record --port "$work/ttyB" --baud 2000000 -o "$work/rec.dat" --count 1000000 >"$work/rec.out" &
rec_pid=$!
sleep 0.5
start=$(date +%s.%N)
"$tool" play "$work/play.dat" --port "$work/ttyA" --rate unlimited 2>/dev/null
wait "$rec_pid"
end=$(date +%s.%N)
if cmp -s "$work/play.dat" "$work/rec.dat"; then same=yes; else same=NO; fi
awk -v s="$start" -v e="$end" -v same="$same" 'BEGIN {
  printf "play -> record, 1000000 records: %.2f s = %.0f records/s, identical: %s\n", e-s, 1000000/(e-s), same }'
