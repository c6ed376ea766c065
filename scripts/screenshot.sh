#!/usr/bin/env bash
# Screenshots of Quillpad connected to a simulated module: starts rx4070sim on loopback (wired
# for the loop-back tests), then quillpad under Xvfb, waits for both dialogs, and writes:
#   <build>/screenshots/quillpad-connection.png  (the connection dialog)
#   <build>/screenshots/quillpad-device.png      (the device test dialog after the network read
#                                                  of its start)
#   <build>/screenshots/quillpad-loopback.png    (the test dialog during a loop-back test, driven
#                                                  by quillpad_screens through its own dialogs)
#   <build>/screenshots/quillpad-refused-*.png   (the test dialog with the message that refuses
#                                                  an invalid field: the serial line's rate, the
#                                                  serial number, the label, the watchdog time)
# Usage: scripts/screenshot.sh [build folder, default build]   (builds the program first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source scripts/quillpad_env.sh

for tool in Xvfb xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
cmake --build "$build" --target quillpad quillpad_screens rx4070sim rx4070dev >/dev/null

shots="$build/screenshots"
run="$shots/run"
mkdir -p "$shots"
quillpad_prepare "$build" "$run"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

quillpad_start_module "$build" "$shots/rx4070sim.log"
pids+=("$SIM_PID")
quillpad_settings "$run" "$SIM_PORT" 760

# Xvfb picks a free display and writes its number to the descriptor given.
exec 3> "$shots/display"
Xvfb -displayfd 3 -screen 0 1920x1000x24 -nolisten tcp >"$shots/xvfb.log" 2>&1 &
pids+=("$!")
display=""
for _ in $(seq 1 100); do
  display=$(tr -d '\n' < "$shots/display")
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

QT_QPA_PLATFORM=xcb "$run/quillpad" >"$shots/quillpad.log" 2>&1 &
quillpad_pid=$!
pids+=("$quillpad_pid")

# Both top-level windows of the program, found by their titles; bounded wait.
window_id() { xwininfo -root -tree 2>/dev/null | grep -F "$1" | head -n 1 | awk '{print $1}' || true; }
info="" device=""
for _ in $(seq 1 150); do
  info=$(window_id '"Tavi')
  device=$(window_id "RX4070,127.0.0.1,$SIM_PORT")
  [ -n "$info" ] && [ -n "$device" ] && break
  sleep 0.2
done
if [ -z "$info" ] || [ -z "$device" ]; then
  echo "quillpad's dialogs did not show" >&2
  cat "$shots/quillpad.log" >&2
  exit 1
fi
sleep 1  # let both windows finish painting
import -window "$info" "$shots/quillpad-connection.png"
import -window "$device" "$shots/quillpad-device.png"
kill "$quillpad_pid" 2>/dev/null || true
wait "$quillpad_pid" 2>/dev/null || true

# The loop-back test: quillpad_screens starts like the program from the same folder and takes
# its commands through a FIFO held open here, so that it never sees an end of input early.
cp -f "$build/bin/quillpad_screens" "$run/quillpad_screens"
control="$shots/control"
rm -f "$control"
mkfifo "$control"
exec 4<>"$control"
QT_QPA_PLATFORM=xcb "$run/quillpad_screens" <"$control" >"$shots/quillpad_screens.log" 2>&1 &
screens_pid=$!
pids+=("$screens_pid")
# wait_line <text> [count]: until the tool has said the text that many times (1), bounded.
wait_line() {
  for _ in $(seq 1 150); do
    [ "$(grep -cF "quillpad_screens: $1" "$shots/quillpad_screens.log")" -ge "${2:-1}" ] && return 0
    kill -0 "$screens_pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "quillpad_screens did not say \"$1\":" >&2
  cat "$shots/quillpad_screens.log" >&2
  exit 1
}
wait_line ready
device=$(window_id "RX4070,127.0.0.1,$SIM_PORT")

# Each refusal: the text typed into the field, the button clicked, the test dialog captured with
# its message box over it (taken from the screen, where the box stands above the dialog), the
# box answered.
device_area() {
  xwininfo -id "$device" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print w "x" h "+" x "+" y}'
}
refusals=0
refusal() {  # <picture> <field> <button> <text>
  refusals=$((refusals + 1))
  echo "refuse $2 $3 $4" >&4
  wait_line "message shown" "$refusals"
  sleep 0.5  # let the box paint
  import -window root png:- | convert - -crop "$(device_area)" +repage "$shots/$1"
  echo ok >&4
}
refusal quillpad-refused-baud.png 1129 1132 abc
refusal quillpad-refused-serial.png 1006 1009 "SN 0001"
refusal quillpad-refused-label.png 1007 1009 测试标签五
refusal quillpad-refused-watchdog.png 1122 1121 70000

echo loopback >&4
wait_line "loop-back running"
sleep 1  # a few more cycles and their progress lines
import -window "$device" "$shots/quillpad-loopback.png"
echo quit >&4
for _ in $(seq 1 50); do kill -0 "$screens_pid" 2>/dev/null || break; sleep 0.1; done
exec 4>&-
rm -f "$control"
echo "Wrote $shots/quillpad-connection.png, $shots/quillpad-device.png, $shots/quillpad-loopback.png and $shots/quillpad-refused-*.png"
