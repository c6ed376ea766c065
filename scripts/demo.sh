#!/usr/bin/env bash
# Sets up the machine, builds, starts a simulated RX4070 module on loopback (wired for
# loop-back: every input shows the complement of its output) and Quillpad connected to it on the
# user's display; closing Quillpad stops the module. Without a display it says so and runs the
# command-line demo on the same module instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DKVLAB_BUILD_TESTS=OFF
source scripts/quillpad_env.sh

run=build/demo
mkdir -p "$run"
quillpad_start_module build "$run/rx4070sim.log"
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
echo "simulated RX4070 module on 127.0.0.1:$SIM_PORT"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the command-line demo instead."
  build/bin/kvdemo "RX4070,127.0.0.1,$SIM_PORT"
  exit 0
fi
if [ ! -x build/bin/quillpad ]; then
  echo "Quillpad was not built (is Qt 6 installed?): running the command-line demo instead."
  build/bin/kvdemo "RX4070,127.0.0.1,$SIM_PORT"
  exit 0
fi

quillpad_prepare build "$run"
quillpad_settings "$run" "$SIM_PORT"
echo "Quillpad connects to it at start; its settings are kept in $run/quillpadconfig.txt."
"$run/quillpad"
