#!/bin/sh
# Runs a test program on the session bus that dbus-run-session made for it,
# with an unlocked keyring serving the Secret Service when asked for:
#   dbus-run-session --config-file=tests/support/session_bus.conf -- \
#     tests/support/session_services.sh [--keyring] PROGRAM [ARGUMENTS...]
# The keyring keeps its files in a folder of its own, which goes with it.
set -u
keyring=
if [ "${1:-}" = --keyring ]; then
  keyring=1
  shift
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "no session bus: run this under dbus-run-session" >&2
  exit 1
fi
# The program keeps this bus instead of shutting itself off from any.
export MORVALEQ_TEST_SESSION_BUS=1
case " $* " in *" --gtest_list_tests "*) keyring= ;; esac
if [ -z "$keyring" ]; then
  exec "$@"
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/mvq-keyring-XXXXXX") || exit 1
mkdir -m 700 "$home/runtime"
printf '%s' test |
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
daemon=$!
finish() {
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  rm -rf "$home"
}
# The keyring has 10 seconds to take its name on the bus, times the factor
# that a slower build grants the tests' waits (tests/support/real_time.h).
tries=0
scale=${MORVALEQ_TEST_TIME_SCALE:-1}
case "$scale" in '' | *[!0-9]* | 0) scale=1 ;; esac
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge $((200 * scale)) ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "the keyring did not start:" >&2
    cat "$home/keyring.log" >&2
    finish
    exit 1
  fi
  sleep 0.05
done
"$@"
status=$?
finish
exit "$status"
