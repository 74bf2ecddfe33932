#!/usr/bin/env bash
# Runs the client against the local drive service with the demo account: installs the dependencies,
# builds both programs, starts the service with its push broker and then the client, which follows the
# service's changes live through push, and prints the sync folder's path. With a display (DISPLAY or
# WAYLAND_DISPLAY) the client is the tray program yorvi-sync, which logs in through its login window with
# the demo account's login id and password (printed below) and starts the access guard when run as root;
# without one it is the headless program.
# Everything the two keep (the service's store, the client's settings, database, logs and the sync folder)
# stays in demo/, so a second run continues where the first stopped. Ctrl-C stops the client, then the service.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
GUI=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  GUI=1
fi
if [ "$GUI" -eq 1 ]; then
  cmake --build "$BUILD_DIR" -j "$JOBS" --target yv_drive_service yorvi-sync yorvi-sync-guard
else
  cmake --build "$BUILD_DIR" -j "$JOBS" --target yv_drive_service yorvi-sync-headless
fi
SERVICE="$ROOT/$BUILD_DIR/tests/drive-service/yv_drive_service"
CLIENT="$ROOT/$BUILD_DIR/app/shell/yorvi-sync-headless"
GUI_CLIENT="$ROOT/$BUILD_DIR/app/shell/yorvi-sync"
GUARD="$ROOT/$BUILD_DIR/system-extension/yorvi-sync-guard"

DEMO="$ROOT/demo"
mkdir -p "$DEMO/service" "$DEMO/config" "$DEMO/data" "$DEMO/cache"
chmod 700 "$DEMO"
SESSION="$DEMO/session.json"
SERVICE_OUT="$DEMO/service.out"
STDIN_PIPE="$DEMO/.service-stdin"
rm -f "$STDIN_PIPE" "$SERVICE_OUT"
mkfifo -m 600 "$STDIN_PIPE"

# The service runs in a session of its own, so the terminal's Ctrl-C reaches only the client and this
# script, which then stops the service itself. It also ends when this script goes away (its standard
# input, held open below, closes).
setsid "$SERVICE" --data "$DEMO/service" --demo-account "$SESSION" --watch-stdin --broker \
  --cert-name '*.kaltopemra.example' --cert-name kaltopemra.example \
  --host vantor-log.kaltopemra.example=log <"$STDIN_PIPE" >"$SERVICE_OUT" &
SERVICE_PID=$!
exec 3>"$STDIN_PIPE"
rm -f "$STDIN_PIPE"

stop_service() {
  kill -TERM "$SERVICE_PID" 2>/dev/null || true
  local status=0
  wait "$SERVICE_PID" || status=$?
  return $status
}

for _ in $(seq 300); do
  grep -q '^ready$' "$SERVICE_OUT" 2>/dev/null && break
  kill -0 "$SERVICE_PID" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready$' "$SERVICE_OUT" 2>/dev/null; then
  echo "The drive service did not start:" >&2
  cat "$SERVICE_OUT" >&2 || true
  stop_service || true
  exit 1
fi
ADDRESS=$(sed -n 's/^address //p' "$SERVICE_OUT")
CA=$(sed -n 's/^ca //p' "$SERVICE_OUT")
BROKER=$(sed -n 's/^mqtt //p' "$SERVICE_OUT")
PARTS=$(sed -n 's/^parts //p' "$SERVICE_OUT")
echo "Drive service at https://$ADDRESS (demo account), push broker at $BROKER"
LOGIN_EMAIL=$(sed -n 's/^  "email": "\(.*\)",*$/\1/p' "$SESSION")
LOGIN_PASSWORD=$(sed -n 's/^  "loginPassword": "\(.*\)",*$/\1/p' "$SESSION")
echo "Login pages: $LOGIN_EMAIL with the password $LOGIN_PASSWORD"

# The part port of the demo session's upload server leads to the service's part listener (files of
# 100 MiB and more go up there in parallel parts); every other name and port leads to the service.
interrupted=0
GUARD_PID=
trap 'interrupted=1; kill -INT "$CLIENT_PID" 2>/dev/null || true' INT TERM
if [ "$GUI" -eq 1 ]; then
  # The access guard: a child of this script when it runs as root, otherwise the command that turns it on.
  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$DEMO/guard-log"
    # Started for this user alone, and hearing the tray program of this build besides the installed one.
    printf '%s\n' "$GUI_CLIENT" >"$DEMO/guard.conf"
    chmod 644 "$DEMO/guard.conf"
    "$GUARD" --config "$DEMO/guard.conf" --log-dir "$DEMO/guard-log" --user "$(id -u)" &
    GUARD_PID=$!
    echo "Access guard started (its log: $DEMO/guard-log)"
  else
    echo "The access guard is not running; to install and start it: sudo systemctl enable --now yorvi-sync-guard.service"
  fi
  echo "Log in at the login window with $LOGIN_EMAIL and the password $LOGIN_PASSWORD"
  XDG_CONFIG_HOME="$DEMO/config" XDG_DATA_HOME="$DEMO/data" XDG_CACHE_HOME="$DEMO/cache" \
    "$GUI_CLIENT" --ca "$CA" --connect-to "$ADDRESS" --mqtt "$BROKER" &
  CLIENT_PID=$!
else
  XDG_CONFIG_HOME="$DEMO/config" XDG_DATA_HOME="$DEMO/data" XDG_CACHE_HOME="$DEMO/cache" \
    "$CLIENT" --session "$SESSION" --sync-root-parent "$DEMO" --ca "$CA" \
    --connect-to "files.kaltopemra.example:20443=$PARTS" --connect-to "$ADDRESS" \
    --keep-local "/My Drive.localized" --mqtt "$BROKER" &
  CLIENT_PID=$!
fi
if [ "$GUI" -eq 1 ]; then
  echo "Sync folder: chosen in the preferences window that opens after the login (Sync settings)"
else
  echo "Sync folder: $DEMO/Kalto Pemra Drive"
fi
echo "The client's remote log lines: curl --cacert '$CA' https://$ADDRESS/_control/logstore"
echo "Add a file on the service (it appears in My Drive while the client runs):"
echo "  curl --cacert '$CA' -d '{\"name\": \"hello.txt\", \"content\": \"hello\"}' https://$ADDRESS/_control/store/file"
echo "Ctrl-C stops the client, then the service."

# A wait cut short by the trap returns while the client still runs: wait again until it has ended.
while kill -0 "$CLIENT_PID" 2>/dev/null; do
  wait "$CLIENT_PID" || true
done
CLIENT_STATUS=0
wait "$CLIENT_PID" || CLIENT_STATUS=$?
trap - INT TERM
if [ -n "$GUARD_PID" ]; then
  kill -TERM "$GUARD_PID" 2>/dev/null || true
  wait "$GUARD_PID" || true
fi
SERVICE_STATUS=0
stop_service || SERVICE_STATUS=$?
echo "Client exit status $CLIENT_STATUS, service exit status $SERVICE_STATUS"
[ "$CLIENT_STATUS" -eq 0 ] && [ "$SERVICE_STATUS" -eq 0 ]
