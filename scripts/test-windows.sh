#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and runs their tests under
# Wine, headless, in a Wine prefix of the build folder's own; each test program prints its
# gtest summary into the log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh "$@"

export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  start=$(date +%s)
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "cannot set up the Wine prefix $WINEPREFIX" >&2; exit 1; }
  echo "Wine prefix set up in $(( $(date +%s) - start ))s"
fi

# -V keeps each program's output; with --gtest_brief it is its failures and its summary.
set +e
ctest --test-dir build-win -V --no-tests=error -j"$(nproc)" --timeout 900 > build-win/wine-tests.log 2>&1
status=$?
set -e
grep -E '^[0-9]+: (\[==========\]|\[  PASSED  \]|\[  FAILED  \]|\[  SKIPPED \]|.*(Failure|Expected|Which is|Value of|Actual))|^ *[0-9]+/[0-9]+ Test|tests passed|tests failed|Total Test time' \
  build-win/wine-tests.log || true
exit "$status"
