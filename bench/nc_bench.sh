#!/usr/bin/env bash
# datatool convert FILE -o OUT.nc beside numpy fromfile + netCDF4-python writing the
# same variables with the same chunks and compression (bench/nc_reference.py),
# alternating; one JSON line a round with times and peak memory.
#   [ROUNDS=N] bench/nc_bench.sh FILE
set -euo pipefail
file=$1
tool=${DATATOOL:-build/src/tool/datatool}
here=$(dirname "$0")
date=2026-12-17
cat "$file" >/dev/null
run() { # prints "ms kib"
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o /tmp/nc_bench_time -f "%M" "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(tail -1 /tmp/nc_bench_time)"
}
for round in $(seq "${ROUNDS:-3}"); do
  read -r dms dkib < <(run "$tool" convert "$file" --date "$date" -o /tmp/nc_bench_datatool.nc)
  read -r pms pkib < <(run /usr/bin/python3 "$here/nc_reference.py" "$file" /tmp/nc_bench_numpy.nc "$date")
  echo "{\"round\": $round, \"datatool_ms\": $dms, \"datatool_peak_mib\": $((dkib / 1024)), \"numpy_netcdf4_ms\": $pms, \"numpy_netcdf4_peak_mib\": $((pkib / 1024)), \"datatool_bytes\": $(stat -c %s /tmp/nc_bench_datatool.nc), \"numpy_netcdf4_bytes\": $(stat -c %s /tmp/nc_bench_numpy.nc)}"
done
