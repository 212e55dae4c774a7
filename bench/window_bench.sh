#!/usr/bin/env bash
# The window on field-like recordings, next to numpy's fromfile of the same file in the
# same run (machines differ; the ratio is what to compare):
#   - 10M survey-style records: every figure of bench_window
#   - 100M survey-style records (3.2 GB) in a process limited to 1 GiB: the first paint
#   - a sparse file of 10^9 records (32 GB) whose last record is real, limited to 1 GiB:
#     the table's last row
# Files go to ${BENCH_DIR:-/tmp}; the 1 GiB limit needs a memory cgroup (v1 or v2) and root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
dir=${BENCH_DIR:-/tmp}
tool=$build/src/tool/datatool
bench=$build/bench/bench_window
dpkg-query -W -f='${Status}' python3-numpy 2>/dev/null | grep -q "install ok installed" \
  || { [ "$(id -u)" -eq 0 ] && apt-get install -y -qq python3-numpy >/dev/null; }
export QT_QPA_PLATFORM=offscreen

numpy_fromfile_ms() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, time, numpy
v2 = numpy.dtype([('start_byte', '<u4'), ('adc1', '<i4'), ('adc2', '<i4'), ('adc3', '<i4'), ('gps_time', '<u4'),
                  ('gps_latitude', '<f4'), ('gps_longitude', '<f4'), ('gps_altitude', '<f4')])
t = time.perf_counter()
a = numpy.fromfile(sys.argv[1], dtype=v2)
print(f"{(time.perf_counter() - t) * 1000:.0f}")
PY
}

# Runs a command in a memory cgroup of 1 GiB, when one can be made here.
limited() {
  local cg
  if [ -d /sys/fs/cgroup/memory ]; then
    cg=/sys/fs/cgroup/memory/da_bench
    mkdir -p "$cg" && echo $((1 << 30)) > "$cg/memory.limit_in_bytes"
  elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    cg=/sys/fs/cgroup/da_bench
    mkdir -p "$cg" && echo $((1 << 30)) > "$cg/memory.max"
  else
    echo "(no memory cgroup here: running without the limit)" >&2
    "$@"
    return
  fi
  sh -c 'echo $$ > "$0/cgroup.procs" && exec "$@"' "$cg" "$@"
}

survey() {
  local n=$1 f="$dir/survey_$1.dat"
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -eq $((n * 32)) ] || "$tool" gen --count "$n" --shape survey --seed 7 -o "$f" >/dev/null
  echo "$f"
}

f10=$(survey 10000000)
cat "$f10" > /dev/null # in the page cache, as numpy will find it
echo "== 10M survey-style records: numpy fromfile $(numpy_fromfile_ms "$f10") ms"
"$bench" --file "$f10" --json | tail -n 1

f100=$(survey 100000000)
echo "== 100M survey-style records, 1 GiB limit: numpy fromfile (no limit) $(numpy_fromfile_ms "$f100") ms"
limited "$bench" --file "$f100" --json --first-paint-only | tail -n 1

sparse="$dir/sparse_1e9.dat"
if [ ! -f "$sparse" ]; then
  truncate -s $((1000000000 * 32)) "$sparse"
  # The last record: adc -5 6 7, time 235959, 39.5 N, 116.25 E, 43.5 m.
  printf '\xff\xff\xff\xff\xfb\xff\xff\xff\x06\x00\x00\x00\x07\x00\x00\x00\xb7\x99\x03\x00\x00\x00\x1e\x42\x00\x80\xe8\x42\x00\x00\x2e\x42' \
    | dd of="$sparse" bs=32 seek=$((1000000000 - 1)) conv=notrunc status=none
fi
echo "== 10^9-record sparse file, 1 GiB limit"
limited "$bench" --file "$sparse" --json --first-paint-only | tail -n 1
