#!/usr/bin/env bash
# Installs the Debian packages Quay needs. Idempotent: when everything is present it only
# checks and returns.
#   (no flag)   what building and running quayserver needs, nothing more: no test peer
#               is installed, since packages such as vsftpd and openssh-server start
#               system-wide FTP and SSH services as a side effect of their installation.
#   --tests     adds what the test suite, the checks and the benchmarks use: the test
#               framework, clang with its sanitizer runtime, the real peers for interop tests
#               (servers and clients), the keyring daemon with a private D-Bus session.
#   --windows   adds what the cross build needs (mingw-w64 with POSIX threads, zlib for
#               mingw, Wine with the GnuTLS its TLS layer loads, and dpkg-dev to unpack
#               OpenSSL's Debian source package).
# Flags combine: scripts/test.sh passes --tests, scripts/build-windows.sh --windows.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # libraries
  qt6-base-dev libgl-dev libssl-dev zlib1g-dev libasio-dev libcurl4-openssl-dev
  nlohmann-json3-dev libfmt-dev
  # the desktop keyring (Secret Service) that may keep the master password
  libsecret-1-dev
  # fonts so Chinese and Korean texts render; the user's Downloads folder (default share)
  fonts-wqy-microhei xdg-user-dirs
)
TEST_PACKAGES=(
  # checks, sanitizers and fuzzing
  clang libclang-rt-14-dev clang-format clang-tidy
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # real peers for interop tests and benchmarks
  openssh-client openssh-server putty-tools lftp curl sshpass vsftpd
  python3 python3-paramiko python3-asyncssh openssl
  # audits the SSH server's default offer (hostile suite)
  ssh-audit
  # the client matrix and the npm "ssh2" interop client (npm packages are installed into build/ by ctest)
  rclone ncftp wget sshfs fuse3 nodejs
  # the keyring tests: a Secret Service daemon in a private D-Bus session
  gnome-keyring dbus-daemon libsecret-tools
)
WINDOWS_PACKAGES=(mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
                  wine wine64 libgnutls30 dpkg-dev googletest)
for flag in "$@"; do
  case "$flag" in
    --tests)
      PACKAGES+=("${TEST_PACKAGES[@]}")
      # Debian's nodejs comes without npm; builds of nodejs that bundle it conflict with Debian's npm.
      if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi
      ;;
    --windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown flag $flag (known: --tests, --windows)" >&2; exit 2 ;;
  esac
done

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
