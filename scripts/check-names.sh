#!/usr/bin/env bash
# Fails when a type defined in the sources carries the T prefix without being one of the
# public interface's names (scripts/public_type_names.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
allowed=$(grep -v '^#' scripts/public_type_names.txt | sed '/^$/d' | sort -u)
defined=$(git ls-files -z -- '*.cpp' '*.h' | xargs -0 grep -hoP '^\s*(class|struct|enum class|enum|union|using)\s+\KT[A-Z][A-Za-z0-9_]*(?=\s*(\{|:|=|;|final\b|$))' | sort -u)
extra=$(comm -23 <(echo "$defined") <(echo "$allowed") | sed '/^$/d')
if [ -n "$extra" ]; then
  echo "internal types with the T prefix (drop it, or list a public name in scripts/public_type_names.txt):" >&2
  echo "$extra" >&2
  exit 1
fi
