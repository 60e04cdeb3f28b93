#!/usr/bin/env bash
# Runs gravixsrv in the foreground on a demo lab database: installs what is
# missing, builds, makes build/demo/Vennor.sqb with gravix-labdb (port 51007,
# password "ravenbox") and a registry file that points the lab application's
# folder at it. Ctrl-C stops the server. GRAVIX_BUILD_DIR picks another build
# folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${GRAVIX_BUILD_DIR:-build}

bash scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j "$(nproc)" --target gravixsrv gravix-labdb

demo="$(cd "$build" && pwd)/demo"
mkdir -p "$demo"
"$build/bin/gravix-labdb" create "$demo" --port 51007 --force

# Registry values escape backslashes and quotes.
path_value=$(printf '%s/' "$demo" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
cat > "$demo/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Sterova.exe]
"Path"="$path_value"
REG

export GRAVIX_REGISTRY="$demo/registry.reg"
export GRAVIX_EVENT_LOG="$demo/events.log"
export GRAVIX_SCM_ROOT="$demo/scm"

echo
echo "Starting gravixsrv on port 51007 (server password \"ravenbox\"); press Ctrl-C to stop it."
echo "Its events go to $GRAVIX_EVENT_LOG."
status=0
"$build/bin/gravixsrv" || status=$?
if [ "$status" -ne 0 ]; then
  echo "gravixsrv ended with status $status; its last events:" >&2
  tail -n 5 "$GRAVIX_EVENT_LOG" >&2 || true
fi
exit "$status"
