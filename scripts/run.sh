#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the simulated
# cards. Usage: scripts/run.sh [program arguments, e.g. -RESET]
# The program needs a display; without one, run it in a virtual X server
# (xvfb-run, installed here) or on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh xvfb xauth
cmake --preset default -DTESSIVARION_WERROR="${TESSIVARION_WERROR:-OFF}" >/dev/null
cmake --build --preset default --target TestRQ4

# A Qt platform other than a window system's needs no display.
case "${QT_QPA_PLATFORM:-}" in
  "" | xcb* | wayland*) needs_display=1 ;;
  *) needs_display=0 ;;
esac
if [ "$needs_display" -eq 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the program on; run it anyway with 'xvfb-run bash scripts/run.sh' or 'QT_QPA_PLATFORM=offscreen bash scripts/run.sh'." >&2
  exit 1
fi
exec build/default/bin/TestRQ4 "$@"
