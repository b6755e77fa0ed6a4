#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quay needs.
# Idempotent: when everything is present it only checks and returns. With --windows it
# adds what the cross build needs (mingw-w64 with POSIX threads, zlib for mingw, Wine with
# the GnuTLS its TLS layer loads, and dpkg-dev to unpack OpenSSL's Debian source package).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  clang-format clang-tidy
  # libraries
  qt6-base-dev libgl-dev libssl-dev zlib1g-dev libasio-dev libcurl4-openssl-dev
  nlohmann-json3-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fonts so Chinese and Korean texts render
  fonts-wqy-microhei
  # real peers for interop tests and benchmarks
  openssh-client openssh-server putty-tools lftp curl sshpass vsftpd
  python3 python3-paramiko python3-asyncssh openssl xdg-user-dirs
  # audits the SSH server's default offer (hostile suite)
  ssh-audit
  # the client matrix and the npm "ssh2" interop client (npm packages are installed into build/ by ctest)
  rclone ncftp wget sshfs fuse3 nodejs
)
if [ "${1:-}" = "--windows" ]; then
  PACKAGES+=(mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
             wine wine64 libgnutls30 dpkg-dev googletest)
fi
# Debian's nodejs comes without npm; builds of nodejs that bundle it conflict with Debian's npm.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
