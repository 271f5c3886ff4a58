#!/bin/bash
# Redraws docs/port-list.png, docs/find-card.png, docs/save-settings.png,
# docs/marks.png, docs/activity-log.png, docs/other-port.png and docs/busy.png:
# the window on card simulators, on a virtual X display (xvfb-run).
# Usage: scripts/window-pictures.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target window_pictures -j 2
xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/ui/window_pictures" -platform xcb docs
echo "wrote docs/port-list.png docs/find-card.png docs/save-settings.png docs/marks.png docs/activity-log.png docs/other-port.png docs/busy.png"
