#!/usr/bin/env bash
# Runs the program against the stand-in server on 127.0.0.1:4311 with the demo model.
# The password goes to the program for this run only.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
log=$(mktemp)
"$build/tests/tdsserver/tdsserver" --port 4311 --model tests/tdsserver/demo.json >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do
  grep -q "listening on" "$log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "The stand-in server did not start:" >&2; cat "$log" >&2; exit 1
  fi
  sleep 0.1
done
grep -q "listening on" "$log" || { echo "The stand-in server did not start in time." >&2; exit 1; }
DBMAINT_SA_PASSWORD=demo "$build/app/dbmaint"
