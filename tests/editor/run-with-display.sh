#!/bin/sh
# Runs a command on a private X display: run-with-display.sh INTERN_WM_ATOMS COMMAND...
# Each test gets a free display of its own, so tests may run in parallel.
set -eu
# Displays from 100 up: a client started without DISPLAY (the host tool in
# the integration tests) tries :0, and must not meet one of these servers
# while it shuts down.
fifo=$(mktemp -u /tmp/morvanix-xvfb.XXXXXX)
mkfifo "$fifo"
display=""
attempt=0
while [ -z "$display" ] && [ "$attempt" -lt 20 ]; do
    number=$(( 100 + ($$ * 7 + attempt * 13) % 800 ))
    Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    server=$!
    read -r display <"$fifo" || true
    if [ -z "$display" ]; then
        wait "$server" 2>/dev/null || true
    fi
    attempt=$(( attempt + 1 ))
done
rm -f "$fifo"
if [ -z "$display" ]; then
    echo "run-with-display: Xvfb did not start" >&2
    exit 1
fi
# The first argument interns the atoms a window manager would create
# (intern_wm_atoms); the rest is the command.
atoms=$1
shift
DISPLAY=":$display" "$atoms"
status=0
DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
