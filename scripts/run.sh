#!/usr/bin/env bash
# Installs what is missing, builds and starts quayserver (arguments go to quayserver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQUAY_BUILD_TESTS=OFF
# Without a display (and without arguments) quayserver serves from this terminal: it asks
# for the master password here and prints the addresses to connect to.
exec ./build/app/quayserver "$@"
