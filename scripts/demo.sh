#!/usr/bin/env bash
# Sets up the machine, builds, starts a simulated RX4070 module on loopback and Quillpad
# connected to it on the user's display. Closing Quillpad stops the module. Without a display
# it says so and runs the command-line demo instead (it lists the installed products).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DKVLAB_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the command-line demo instead."
  exec build/bin/kvdemo
fi
if [ ! -x build/bin/quillpad ]; then
  echo "Quillpad was not built (Qt 6 missing?): running the command-line demo instead."
  exec build/bin/kvdemo
fi

source scripts/quillpad_env.sh
run=build/demo
quillpad_prepare build "$run"
quillpad_start_module build "$run/rx4070sim.log"
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true' EXIT
quillpad_settings "$run" "$SIM_PORT"
echo "Simulated RX4070 on 127.0.0.1:$SIM_PORT (inputs read the complement of the outputs);"
echo "Quillpad connects to it at start. Its settings are kept in $run/quillpadconfig.txt."
"$run/quillpad"
