#!/usr/bin/env bash
# Runs a command with an unlocked Secret Service in the current D-Bus session. When none runs,
# starts gnome-keyring (secrets only) with an empty login password and a keyring folder of its
# own, and stops it afterwards. Use inside dbus-run-session.
set -euo pipefail

secrets_running() {
  local reply
  reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null) || return 1
  [[ $reply == *"boolean true"* ]]
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "with-keyring.sh: no D-Bus session; run it under dbus-run-session" >&2
  exit 2
fi
if secrets_running; then
  exec "$@"
fi

keyring_home=$(mktemp -d)
# The empty line is the login keyring's password.
echo | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --foreground --unlock \
  --components=secrets --control-directory="$keyring_home/control" >/dev/null 2>&1 &
daemon=$!
stop_daemon() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  rm -rf "$keyring_home"
}
trap stop_daemon EXIT

for _ in $(seq 100); do
  secrets_running && break
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "with-keyring.sh: gnome-keyring-daemon did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if ! secrets_running; then
  echo "with-keyring.sh: gnome-keyring-daemon did not take the Secret Service name" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
