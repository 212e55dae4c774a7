#!/usr/bin/env bash
# datatool psd against numpy fromfile + scipy.signal.welch of the same three channels,
# in one run, on a survey recording (noisy channels with spikes):
#   bench/psd_bench.sh [build-dir] [records]
# Each is timed twice after a read of the file, so the disk is not what is measured.
set -euo pipefail
build=${1:-build}
n=${2:-10000000}
tool="$build/src/tool/datatool"
work=$(mktemp -d /tmp/psd-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$tool" gen --count "$n" --shape survey -o "$work/in.dat" >/dev/null
cat "$work/in.dat" >/dev/null
cat >"$work/welch.py" <<'PY'
import sys, time, numpy as np, scipy.signal as ss
start = time.perf_counter()
dt = np.dtype([('start', '<u4'), ('adc1', '<i4'), ('adc2', '<i4'), ('adc3', '<i4'),
               ('time', '<u4'), ('lat', '<f4'), ('lon', '<f4'), ('alt', '<f4')])
records = np.fromfile(sys.argv[1], dtype=dt)
for c in ('adc1', 'adc2', 'adc3'):
    ss.welch(records[c].astype(np.float64), fs=1000, nperseg=4096)
print('%.3f' % (time.perf_counter() - start))
PY
for run in 1 2; do
  ref=$(/usr/bin/python3 "$work/welch.py" "$work/in.dat")
  /usr/bin/time -f "%e %M" -o "$work/time" "$tool" psd "$work/in.dat" --nperseg 4096 -o "$work/psd.csv" 2>/dev/null
  read -r secs kib <"$work/time"
  awk -v n="$n" -v s="$secs" -v r="$ref" -v k="$kib" 'BEGIN {
    printf "psd %d records, 3 channels, nperseg 4096: datatool %.2f s (peak %.0f MiB), numpy fromfile + scipy welch %.2f s: %.2fx\n", n, s, k/1024, r, s/r }'
done
