#!/usr/bin/env bash
# Fails when a C++ source differs from the checked-in .clang-format layout; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run --Werror
