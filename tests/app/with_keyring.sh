#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked gnome-keyring (the Secret
# Service) whose files live in a temporary home, so no keyring of the machine's users is
# read or changed. Exit status: the command's.
set -u
home=$(mktemp -d)
dbus-run-session -- sh -c '
  HOME="$1"; export HOME; unset XDG_DATA_HOME; shift
  printf quay-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  "$@"' sh "$home" "$@"
status=$?
rm -rf "$home"
exit "$status"
