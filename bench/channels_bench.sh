#!/usr/bin/env bash
# datatool stats with a calibration and two derived channels, and datatool find, over a survey-style file of
# 10M records, next to numpy doing the same (load, evaluate, statistics) in the same run.
# The file goes to ${BENCH_DIR:-/tmp}; each is run three times, alternating, warm. Last, the
# window with a derived channel and without it (bench_window).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
dir=${BENCH_DIR:-/tmp}
tool=$build/src/tool/datatool
file=$dir/survey10m.dat
[ -f "$file" ] || "$tool" gen --count 10000000 --shape survey -o "$file" >/dev/null
channels=(--scale adc1=0.5,1 --channel 'mag=sqrt(adc1^2+adc2^2+adc3^2)' --channel 'ratio=adc2!=0 ? adc1/adc2 : 0/0')
numpy_ms() {
  /usr/bin/python3 - "$file" <<'PY'
import sys, time, numpy as np
t = time.perf_counter()
dt = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
a = np.fromfile(sys.argv[1], dtype=dt)
cols = {n: a[n].astype(np.float64) for n in dt.names}
cols['adc1'] = cols['adc1'] * 0.5 + 1
cols['mag'] = np.sqrt(cols['adc1']**2 + cols['adc2']**2 + cols['adc3']**2)
with np.errstate(divide='ignore', invalid='ignore'):
    cols['ratio'] = np.where(cols['adc2'] != 0, cols['adc1'] / cols['adc2'], np.nan)
for v in cols.values():
    f = v[np.isfinite(v)]
    f.min(), f.max(), f.mean(), np.sqrt(np.mean(f * f)), len(f)
print(f"{(time.perf_counter() - t) * 1000:.0f}")
PY
}
datatool_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$tool" stats "$file" --json "${channels[@]}" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
"$tool" stats "$file" --json "${channels[@]}" >/dev/null # warm the page cache
for i in 1 2 3; do
  echo "numpy ${i}: $(numpy_ms) ms   datatool stats ${i}: $(datatool_ms) ms"
done

# datatool find: the runs where a condition over two channels and the altitude holds, at
# least 5 records long, next to numpy finding the same runs.
numpy_find_ms() {
  /usr/bin/python3 - "$file" <<'PY'
import sys, time, numpy as np
t = time.perf_counter()
dt = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
a = np.fromfile(sys.argv[1], dtype=dt)
mask = (np.abs(a['adc2'].astype(np.float64) - a['adc3']) > 500) & (a['gps_altitude'] > 40)
e = np.flatnonzero(np.diff(np.concatenate(([False], mask, [False])).astype(np.int8)))
runs = [(s, x - 1) for s, x in zip(e[::2], e[1::2]) if x - s >= 5]
print(f"{(time.perf_counter() - t) * 1000:.0f} ms, {len(runs)} events")
PY
}
find_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$tool" find "$file" --where 'abs(adc2 - adc3) > 500 && gps_altitude > 40' --min-records 5 --json >/tmp/find.json
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) ms, $(head -c 40 /tmp/find.json | grep -o "[0-9][0-9]*" | head -1) events"
}
for i in 1 2 3; do
  echo "numpy find ${i}: $(numpy_find_ms)   datatool find ${i}: $(find_ms)"
done

# The window: first paint and full detail with a derived channel shown and without it,
# alternating; beside them, numpy writing as many bytes of new memory as the applied
# records take (40 bytes a record): the cost of fresh memory on this machine.
window() {
  QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --file "$file" "$@" --json 2>/dev/null | tail -n 1 |
    /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); print("first paint %.0f ms, full detail %s ms, peak RSS %.0f MiB" % (d["first_paint_ms"], d["load_ms"], d["peak_rss_mib"]))'
}
for i in 1 2 3 4 5; do
  echo "window ${i}: as read: $(window)   with mag: $(window --channel 'mag=sqrt(adc1^2+adc2^2+adc3^2)')   numpy new 400 MB: $(/usr/bin/python3 -c 'import time, numpy as np; t = time.perf_counter(); a = np.ones(50_000_000); print(f"{(time.perf_counter() - t) * 1000:.0f} ms")')"
done
