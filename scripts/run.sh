#!/usr/bin/env bash
# Builds Torv Detect and starts it from its program folder: the window when a display is
# available, otherwise the headless watch in alarm mode (pictures in the program folder's
# dated folder, build/TorvDetect/MM-DD-YYYY/). Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
program=build/TorvDetect/TorvDetect
if [ $# -gt 0 ]; then
    exec "$program" "$@"
elif [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$program"
else
    echo "No display: Torv Detect watches without a window (Ctrl+C stops it)." >&2
    exec "$program" --headless --mode alarm
fi
