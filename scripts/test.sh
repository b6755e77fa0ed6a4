#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through ctest,
# then cross-builds the Windows programs and runs their tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
# The run command configures the same folder without tests; turn them back on here.
bash scripts/build.sh -DQUAY_BUILD_TESTS=ON "$@"
status=0
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600 || status=$?
bash scripts/test-windows.sh || status=$?
exit "$status"
