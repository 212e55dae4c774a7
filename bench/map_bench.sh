#!/usr/bin/env bash
# datatool map of a file over a base map, coloured by a channel, beside datatool plot of
# the same file at the same size, alternating; one JSON line a round.
#   [ROUNDS=N] bench/map_bench.sh FILE TILES [SIZE]   (default 1600x1000, 3 rounds)
set -euo pipefail
file=$1
tiles=$2
size=${3:-1600x1000}
tool=${DATATOOL:-build/src/tool/datatool}
cat "$file" >/dev/null
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
for round in $(seq "${ROUNDS:-3}"); do
  map=$(ms "$tool" map "$file" --tiles "$tiles" --color-by adc1 --size "$size" -o /tmp/map_bench.png)
  plot=$(ms "$tool" plot "$file" --size "$size" -o /tmp/plot_bench.png)
  echo "{\"round\": $round, \"size\": \"$size\", \"map_colored_ms\": $map, \"plot_ms\": $plot}"
done
