#!/usr/bin/env bash
# datatool find over a large survey file beside numpy doing the same search, in one run:
# without an index (--no-index), the first search that learns one (and writes FILE.blocks),
# and the searches told by it; each round alternates them. One JSON line a round.
#   bench/find_bench.sh FILE [CONDITION]   (default 'adc1 > 400000': the spikes)
set -euo pipefail
file=$1
condition=${2:-adc1 > 400000}
tool=${DATATOOL:-build/src/tool/datatool}
cat "$file" >/dev/null # in the page cache, as numpy will find it
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/tmp/find_bench.out; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
numpy_ms() {
  /usr/bin/python3 - "$file" "$condition" <<'PY'
import sys, time, numpy as np
t = time.perf_counter()
dt = np.dtype([('start_byte','<u4'),('adc1','<i4'),('adc2','<i4'),('adc3','<i4'),('gps_time','<u4'),('gps_latitude','<f4'),('gps_longitude','<f4'),('gps_altitude','<f4')])
a = np.memmap(sys.argv[1], dtype=dt, mode='r')
name, op, value = sys.argv[2].split()
assert op == '>'
mask = a[name] > float(value)
e = np.flatnonzero(np.diff(np.concatenate(([False], mask, [False])).astype(np.int8)))
print(f"{(time.perf_counter() - t) * 1000:.0f} {len(e) // 2}")
PY
}
for round in 1 2 3; do
  rm -f "$file.blocks"
  read -r numpy events < <(numpy_ms)
  plain=$(ms "$tool" find "$file" --where "$condition" --json --no-index)
  learning=$(ms "$tool" find "$file" --where "$condition" --json)
  told=$(ms "$tool" find "$file" --where "$condition" --json)
  count=$(grep -o '"count": [0-9]*' /tmp/find_bench.out | grep -o '[0-9]*$')
  echo "{\"round\": $round, \"condition\": \"$condition\", \"numpy_ms\": $numpy, \"numpy_events\": $events, \"datatool_no_index_ms\": $plain, \"datatool_learning_ms\": $learning, \"datatool_told_ms\": $told, \"datatool_events\": $count}"
done
