#!/usr/bin/env bash
# Exports against tools no one here wrote, in one run, on survey recordings (tracks
# that double back with jitter on every fix and drop-outs):
#   1. datatool track of 1M records to GPX, and gpsbabel converting the same positions
#      from its unicsv format to GPX (lat, lon and alt columns, from the CSV gpsbabel
#      made of our GPX beforehand)
#   2. datatool convert of 10M records to .h5, and numpy fromfile plus h5py writing the
#      same array
# Each is run twice after a read of the input, so the disk's cold cache is not measured.
#   bench/export_bench.sh [build-dir]      (needs gpsbabel, python3-numpy, python3-h5py)
set -euo pipefail
build=${1:-build}
tool="$build/src/tool/datatool"
work=$(mktemp -d /tmp/export-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds() { /usr/bin/time -f %e -o "$work/t" "$@" >/dev/null 2>&1; cat "$work/t"; }

"$tool" gen --count 1000000 --shape survey -o "$work/1m.dat" >/dev/null
"$tool" track "$work/1m.dat" -o "$work/ref.gpx" >/dev/null
gpsbabel -t -i gpx -f "$work/ref.gpx" -o unicsv -F "$work/all.csv"
awk -F, 'NR == 1 { print "lat,lon,alt"; next } { print $2 "," $3 "," $4 }' "$work/all.csv" >"$work/positions.csv"
points=$(($(wc -l <"$work/positions.csv") - 1))
for run in 1 2 3; do
  cat "$work/1m.dat" "$work/positions.csv" >/dev/null
  # Each starts with nothing of the other's output still on its way to the disk.
  sync
  ours=$(seconds "$tool" track "$work/1m.dat" -o "$work/ours.gpx")
  sync
  theirs=$(seconds gpsbabel -t -i unicsv -f "$work/positions.csv" -o gpx -F "$work/theirs.gpx")
  awk -v o="$ours" -v t="$theirs" -v p="$points" 'BEGIN {
    printf "track 1M records (%d positions) to GPX: datatool %.2f s, gpsbabel unicsv -> gpx %.2f s: %.1fx faster\n", p, o, t, t/o }'
done

"$tool" gen --count 10000000 --shape survey -o "$work/10m.dat" >/dev/null
cat >"$work/h5.py" <<'PY'
import sys, time, numpy as np, h5py
start = time.perf_counter()
dt = np.dtype([('start_byte', '<u4'), ('adc1', '<i4'), ('adc2', '<i4'), ('adc3', '<i4'), ('gps_time', '<u4'),
               ('gps_latitude', '<f4'), ('gps_longitude', '<f4'), ('gps_altitude', '<f4')])
records = np.fromfile(sys.argv[1], dtype=dt)
with h5py.File(sys.argv[2], 'w') as f:
    f.create_dataset('records', data=records, chunks=(65536,))
written = time.perf_counter() - start
# The same made durable, as datatool makes every file it writes before naming it.
import os
fd = os.open(sys.argv[2], os.O_RDONLY)
os.fsync(fd)
os.close(fd)
print('%.2f %.2f' % (written, time.perf_counter() - start))
PY
for run in 1 2 3; do
  cat "$work/10m.dat" >/dev/null
  ours=$(seconds "$tool" convert "$work/10m.dat" -o "$work/ours.h5")
  read -r theirs synced < <(/usr/bin/python3 "$work/h5.py" "$work/10m.dat" "$work/theirs.h5")
  awk -v o="$ours" -v t="$theirs" -v y="$synced" 'BEGIN {
    printf "convert 10M records to .h5 (synced to the disk): datatool %.2f s; numpy fromfile + h5py %.2f s, %.2f s with an fsync: %.2fx the time of the synced\n", o, t, y, o/y }'
done
