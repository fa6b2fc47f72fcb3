# Sourced by bash. keyring_start brings up a private D-Bus session bus and gnome-keyring's Secret Service
# with an unlocked "login" collection in a throw-away directory; keyring_stop ends exactly those two
# processes (by PID) and removes the directory. The daemon is started with --unlock before any client
# touches the bus, or D-Bus would activate a locked one. VELMORA_TEST_KEYRING_PASSWORD tells the
# credential-store tests that they run against this throw-away keyring (they may lock and unlock it).
keyring_start() {
  KR_DIR=$(mktemp -d -t velmora-keyring.XXXXXX) || return 1
  mkdir -m700 "$KR_DIR/data" "$KR_DIR/run"
  VELMORA_TEST_KEYRING_PASSWORD=velmora-test-keyring; export VELMORA_TEST_KEYRING_PASSWORD
  printf '%s' "$VELMORA_TEST_KEYRING_PASSWORD" > "$KR_DIR/pw"   # must not be empty
  dbus-daemon --session --nofork --print-address=3 3>"$KR_DIR/bus.addr" >"$KR_DIR/bus.log" 2>&1 </dev/null &
  KR_BUS_PID=$!
  local i
  for i in $(seq 100); do [ -s "$KR_DIR/bus.addr" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$KR_DIR/bus.addr"); export DBUS_SESSION_BUS_ADDRESS
  if [ -z "$DBUS_SESSION_BUS_ADDRESS" ]; then echo "keyring: dbus-daemon did not start" >&2; keyring_stop; return 1; fi
  XDG_DATA_HOME="$KR_DIR/data" XDG_RUNTIME_DIR="$KR_DIR/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets <"$KR_DIR/pw" >"$KR_DIR/keyring.log" 2>&1 &
  KR_DAEMON_PID=$!
  for i in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      echo "keyring: up (bus $KR_BUS_PID, daemon $KR_DAEMON_PID)"
      return 0
    fi
    sleep 0.1
  done
  echo "keyring: the Secret Service did not come up" >&2; cat "$KR_DIR/keyring.log" >&2
  keyring_stop
  return 1
}

keyring_stop() {
  if [ -n "${KR_DAEMON_PID:-}" ]; then kill "$KR_DAEMON_PID" 2>/dev/null || true; wait "$KR_DAEMON_PID" 2>/dev/null || true; fi
  if [ -n "${KR_BUS_PID:-}" ]; then kill "$KR_BUS_PID" 2>/dev/null || true; wait "$KR_BUS_PID" 2>/dev/null || true; fi
  if [ -n "${KR_DIR:-}" ]; then rm -rf "$KR_DIR"; fi
  unset DBUS_SESSION_BUS_ADDRESS VELMORA_TEST_KEYRING_PASSWORD KR_DAEMON_PID KR_BUS_PID KR_DIR
  return 0
}
