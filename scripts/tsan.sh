#!/usr/bin/env bash
# Builds the engines and their tests with ThreadSanitizer into build-tsan/ (no GUI) and runs
# the FTP, SSH, network and storage tests; any data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
tests=(quay_net_tests quay_store_tests quay_ftp_tests quay_ssh_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAY_TSAN=ON -DQUAY_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Cases that assert wall-clock bounds (a stalled client dropped within the server's time-out)
# do not hold at ThreadSanitizer's speed; the ordinary suite runs them.
timed="SftpOverSshTest.ClientThatStopsReadingIsDropped"
for t in "${tests[@]}"; do
  exe=$(find build-tsan/tests -type f -name "$t" | head -1)
  echo "== $t"
  timeout 1800 "$exe" --gtest_brief=1 --gtest_filter="-$timed"
done
