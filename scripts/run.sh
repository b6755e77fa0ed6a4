#!/usr/bin/env bash
# Installs what is missing, builds and starts quayserver (arguments go to quayserver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQUAY_BUILD_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting quayserver on Qt's offscreen platform (no window will be visible)."
  export QT_QPA_PLATFORM=offscreen
fi
exec ./build/app/quayserver "$@"
