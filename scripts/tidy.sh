#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the engines' sources with the compile commands of build/;
# any finding fails the run. Arguments narrow it to some folders (default: every engine).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || bash scripts/build.sh
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(platform crypto net ftp ssh store update updater)
pathspecs=()
for d in "${dirs[@]}"; do pathspecs+=("$d/*.cpp"); done
# The Windows sources are checked by the Windows build, not with this system's headers.
pathspecs+=(':(exclude)*/win32/*')
git ls-files -z -- "${pathspecs[@]}" | xargs -0 -n 4 -P "$(nproc)" clang-tidy -p build --quiet
