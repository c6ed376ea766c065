# Shared by scripts/demo.sh and scripts/screenshot.sh (sourced, not run): a run folder for
# Quillpad beside the build, a simulated module on loopback, and a settings file that points the
# program at it. Quillpad reads "quillpadconfig.txt" beside its executable, so the program is
# copied into the run folder and the user's own settings in build/bin/ are never touched; the
# first-run defaults (192.168.1.126) are never used.

# quillpad_prepare <build folder> <run folder>: the program, its library and its driver folder.
quillpad_prepare() {
  local build=$1 run=$2
  mkdir -p "$run"
  cp -f "$build/bin/quillpad" "$run/quillpad"
  for library in "$build"/bin/libkvlab.so*; do ln -sfn "$(realpath "$library")" "$run/$(basename "$library")"; done
  ln -sfn "$(realpath "$build/bin/kvdevice")" "$run/kvdevice"
}

# quillpad_start_module <build folder> <log file>: starts rx4070sim on 127.0.0.1 with a port of
# its choice and waits (bounded) for its "listening" line. Sets SIM_PID and SIM_PORT.
quillpad_start_module() {
  local build=$1 log=$2
  "$build/bin/rx4070sim" --address 127.0.0.1 --port 0 --no-search --loopback >"$log" 2>&1 &
  SIM_PID=$!
  SIM_PORT=""
  for _ in $(seq 1 100); do
    SIM_PORT=$(sed -n 's/.*listening address=[^ ]* port=\([0-9]*\).*/\1/p' "$log" | head -n 1)
    [ -n "$SIM_PORT" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the simulated module did not start:" >&2
  cat "$log" >&2
  return 1
}

# quillpad_settings <run folder> <port> [test dialog left]: the settings that make the automatic
# connect reach the module, with the connection dialog at the top left and the test dialog
# beside it.
quillpad_settings() {
  local run=$1 port=$2 left=${3:-720}
  cat >"$run/quillpadconfig.txt" <<SETTINGS
[infoDlg]
top=0
left=0
[_LumoDlg]
top=0
left=$left
[Product]
ProductName=RX4070
IP=127.0.0.1
CmdPort=$port
ConnType=0
SETTINGS
}
