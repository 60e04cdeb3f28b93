#!/usr/bin/env bash
# Pictures of every window of the configuration tool as it looks in a real X
# session: builds the tool, makes a demo lab database, starts an Xvfb server
# and writes one PNG per window into <build>/screenshots/.
#   BUILD_DIR   build folder to use (default: build)
# It also checks that the real gravixcfg window carries its X11 window class.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-$root/build}
out=$build/screenshots

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja
fi
cmake --build "$build" --target gravixcfg gravixcfg-screenshots gravix-labdb

work=$(mktemp -d)
cleanup() {
  if [ -n "${tool_pid:-}" ]; then kill "$tool_pid" 2>/dev/null || true; wait "$tool_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/gravix-labdb" create "$work/lab" --port 51007 --password ravenbox >/dev/null
cat >"$work/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe]
"Path"="$work/lab/"
REG

# A free display number: the first without a lock file.
display=90
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

export DISPLAY=":$display" QT_QPA_PLATFORM=xcb GRAVIX_REGISTRY="$work/registry.reg" XDG_RUNTIME_DIR="$work"
unset WAYLAND_DISPLAY
rm -rf "$out"
"$build/bin/gravixcfg-screenshots" "$out"

# The real program: its main window must carry the window class.
"$build/bin/gravixcfg" &
tool_pid=$!
class=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | grep -F '"Quenda Lab Network - Server Configuration"' | awk '{print $1}' | head -n1 || true)
  if [ -n "$window" ]; then
    class=$(xprop -id "$window" WM_CLASS)
    break
  fi
  sleep 0.1
done
echo "gravixcfg main window: ${class:-not found}"
case "$class" in
  *'"QuendaLabNetSrvCfg"'*) ;;
  *) echo "gravixcfg: window class QuendaLabNetSrvCfg not found" >&2; exit 1 ;;
esac
echo "Screenshots in $out"
