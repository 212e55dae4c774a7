#!/usr/bin/env bash
# The tool through a real network serial bridge: ser2net (Debian's) serves one end of a
# pseudo-terminal pair on a 127.0.0.1 port with a configuration of its own; the device
# side is the other end. Checks, each printed with its result:
#   1. datatool record --port tcp://... receives a datatool play into the device side, byte for byte
#   2. the window started with --port tcp://... --receive --capture-dir holds every played
#      record in its capture after SIGKILL
#   3. killing ser2net mid-stream ends datatool record within a second, naming the address,
#      with the records kept
#   4. tcp://127.0.0.1:1 fails within a second, saying the connection was refused
#   5. datatool gps-sim --port tcp://... reaches gpsd reading the device side (3D fixes)
#   bench/bridge_check.sh [build-dir]      (needs ser2net, socat, gpsd, gpsd-clients)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/src/tool/datatool"
app="$build/src/app/data-analyzer"
work=$(mktemp -d /tmp/bridge-check.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
port=$((47000 + RANDOM % 1000))
gpsd_port=$((port + 1000))
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
failures=0
report() { # name ok detail
  if [ "$2" = yes ]; then echo "PASS $1: $3"; else echo "FAIL $1: $3"; failures=$((failures + 1)); fi
}

socat pty,raw,echo=0,link="$work/dev" pty,raw,echo=0,link="$work/bridged" &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/dev" ] && [ -e "$work/bridged" ] && break; sleep 0.1; done
cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &bridge
    accepter: tcp,127.0.0.1,$port
    enable: on
    options:
      kickolduser: true
    connector: serialdev,$work/bridged,115200n81,local
EOF
start_bridge() {
  ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>/dev/null &
  bridge_pid=$!
  pids+=($bridge_pid)
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  sleep 0.2
}
start_bridge
address="tcp://127.0.0.1:$port"

# 1. record through the bridge, byte for byte.
"$tool" gen --count 100000 --shape survey -o "$work/play.dat" >/dev/null
"$tool" record --port "$address" -o "$work/rec.dat" --count 100000 >"$work/rec.out" 2>&1 &
rec=$!
sleep 0.5
"$tool" play "$work/play.dat" --port "$work/dev" --baud 2000000 2>/dev/null
wait $rec
if cmp -s "$work/play.dat" "$work/rec.dat"; then same=yes; else same=no; fi
report "record through ser2net" $same "$(cat "$work/rec.out"), identical: $same"

# 2. the window's capture after SIGKILL.
"$tool" gen --count 20000 --shape survey -o "$work/win.dat" >/dev/null
mkdir -p "$work/caps" "$work/config"
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" "$app" --port "$address" --baud 2000000 --receive \
  --capture-dir "$work/caps" >/dev/null 2>&1 &
win=$!
pids+=($win)
sleep 2
"$tool" play "$work/win.dat" --port "$work/dev" --baud 2000000 2>/dev/null
sleep 1
kill -9 $win
capture=$(ls "$work/caps"/*.dat 2>/dev/null | head -1)
if [ -n "$capture" ] && cmp -s "$work/win.dat" "$capture"; then same=yes; else same=no; fi
report "window capture after SIGKILL" $same "$(stat -c %s "${capture:-/dev/null}") bytes captured of $(stat -c %s "$work/win.dat"), identical: $same"

# 3. the bridge killed mid-stream.
"$tool" record --port "$address" -o "$work/cut.dat" >"$work/cut.out" 2>&1 &
rec=$!
sleep 0.5
"$tool" play "$work/play.dat" --port "$work/dev" --baud 2000000 2>/dev/null &
player=$!
pids+=($player)
sleep 2
killed=$(now)
kill -9 "$bridge_pid"
wait $rec
status=$?
took=$(since "$killed")
kill $player 2>/dev/null
kept=$(( $(stat -c %s "$work/cut.dat") / 32 ))
message=$(tail -1 "$work/cut.out")
ok=no
if [ $status -eq 1 ] && awk -v t="$took" 'BEGIN { exit !(t < 1) }' && [[ "$message" == *"$address"* ]] && [ "$kept" -gt 0 ] \
   && cmp -s -n $((kept * 32)) "$work/play.dat" "$work/cut.dat"; then ok=yes; fi
report "bridge killed mid-stream" $ok "ended ${took} s after the kill, exit $status, $kept records kept (the played ones): $message"

# 4. a refused connection.
started=$(now)
message=$("$tool" record --port tcp://127.0.0.1:1 -o "$work/none.dat" 2>&1)
status=$?
took=$(since "$started")
ok=no
if [ $status -eq 1 ] && [[ "$message" == *"Connection refused"* ]] && [ ! -e "$work/none.dat" ] && awk -v t="$took" 'BEGIN { exit !(t < 1) }'; then ok=yes; fi
report "refused" $ok "${took} s, exit $status: $(echo "$message" | head -1)"

# 5. the simulator through the bridge into gpsd.
start_bridge
gpsd -N -n -b -S "$gpsd_port" -F "$work/gpsd.sock" "$work/dev" 2>/dev/null &
pids+=($!)
sleep 1
"$tool" gps-sim --port "$address" --seconds 8 >/dev/null 2>&1 &
pids+=($!)
fixes=$(timeout 6 gpspipe -w "localhost:$gpsd_port" 2>/dev/null | grep '"class":"TPV"' | grep -c '"mode":3')
if [ "${fixes:-0}" -ge 10 ]; then ok=yes; else ok=no; fi
report "gps-sim through ser2net into gpsd" $ok "${fixes:-0} 3D fixes in 6 s"

exit $((failures > 0))
