#!/usr/bin/env bash
# Installs what is missing, builds, and starts Sornavi.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target Sornavi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "Sornavi needs a graphical display, and there is none here (DISPLAY and WAYLAND_DISPLAY are not set); try: xvfb-run $0" >&2
  exit 1
fi
exec build/encoder/app/Sornavi "$@"
