#!/usr/bin/env bash
# Sets up the machine, builds, and runs the command-line demo: it lists the products whose
# driver plug-ins are installed beside it, then drives a simulated RX4070 module on loopback
# through kvlab: reads its 40 inputs and toggles its 40 outputs. The module is wired for
# loop-back, so every input shows the complement of its output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DKVLAB_BUILD_TESTS=OFF

log=$(mktemp)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT

build/bin/rx4070sim --address 127.0.0.1 --port 0 --loopback --no-search --quiet >"$log" &
sim_pid=$!
# Wait (at most 10 s) for the line that says where the module listens.
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^rx4070sim: listening .*port=\([0-9]*\).*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the simulated module did not start:" >&2
  cat "$log" >&2
  exit 1
fi
echo "simulated RX4070 module on 127.0.0.1:$port"
build/bin/kvdemo "RX4070,127.0.0.1,$port"
