#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests into build-win/ with mingw-w64 (extra
# CMake arguments pass through). Installs what is missing; OpenSSL (static, from Debian's
# source package) and GoogleTest are built once into build-win/deps/ and reused after.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
OUT="$ROOT/build-win"
DEPS="$OUT/deps"
PREFIX="$DEPS/prefix"
TRIPLE=x86_64-w64-mingw32
export CCACHE_BASEDIR="$ROOT"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

bash scripts/install-deps.sh --windows
mkdir -p "$DEPS"

elapsed() { echo "$(( $(date +%s) - $1 ))s"; }

# ---- OpenSSL -----------------------------------------------------------------
# Debian's sources list carries no deb-src entry by default; the source package comes
# from the same archive (and is checked against the same signed Release files).
openssl_source() {
  if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    $SUDO tee /etc/apt/sources.list.d/quay-debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO apt-get update -q >/dev/null
  fi
  # Newest version first; a mirror may not carry every file of the newest one yet.
  local v
  for v in $(apt-cache showsrc openssl | awk '/^Version:/ {print $2}' | sort -rV); do
    rm -rf "$DEPS/src" && mkdir -p "$DEPS/src"
    if (cd "$DEPS/src" && apt-get source -q "openssl=$v" >/dev/null 2>&1); then
      echo "OpenSSL source: Debian's openssl $v"
      return 0
    fi
  done
  echo "cannot fetch Debian's openssl source package" >&2
  return 1
}

if [ ! -f "$PREFIX/lib/libcrypto.a" ] || [ ! -f "$DEPS/openssl.done" ]; then
  start=$(date +%s)
  if ! ls -d "$DEPS"/src/openssl-*/ >/dev/null 2>&1; then openssl_source; fi
  src=$(ls -d "$DEPS"/src/openssl-*/ | head -n1)
  rm -rf "$DEPS/openssl-build" && mkdir -p "$DEPS/openssl-build"
  # Libraries only: static, providers built in (the legacy one holds Blowfish and CAST-128),
  # no tests, no programs, no manuals.
  (cd "$DEPS/openssl-build" &&
   CC="ccache $TRIPLE-gcc-posix" AR="$TRIPLE-ar" RANLIB="$TRIPLE-ranlib" RC="$TRIPLE-windres" \
     perl "$src/Configure" mingw64 no-shared no-module no-tests no-dso no-engine \
       --prefix="$PREFIX" --libdir=lib --openssldir="$PREFIX/ssl" >/dev/null &&
   make -s -j"$(nproc)" build_libs >/dev/null &&
   make -s install_dev >/dev/null)
  touch "$DEPS/openssl.done"
  echo "OpenSSL for Windows built in $(elapsed "$start")"
fi

# ---- GoogleTest ----------------------------------------------------------------
if [ ! -f "$DEPS/gtest.done" ]; then
  start=$(date +%s)
  cmake -S /usr/src/googletest -B "$DEPS/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
  cmake --build "$DEPS/gtest-build" -j"$(nproc)" >/dev/null
  cmake --install "$DEPS/gtest-build" >/dev/null
  touch "$DEPS/gtest.done"
  echo "GoogleTest for Windows built in $(elapsed "$start")"
fi

# ---- the programs ----------------------------------------------------------------
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DQUAY_WIN_PREFIX="$PREFIX" \
  -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON -DQUAY_BUILD_GUI=OFF "$@" >/dev/null
cmake --build "$OUT" -j"$(nproc)"
