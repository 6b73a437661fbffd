#!/bin/sh
# under_xvfb.sh COMMAND...: runs a command on a display of its own, a fresh Xvfb server (Mesa draws
# OpenGL there in software), so that GUI tests run on machines without a screen and beside each other.
set -eu
fifo=$(mktemp -u)
mkfifo "$fifo"
# -displayfd: the server picks a free display number and writes it when it is ready.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
DISPLAY=:$display LIBGL_ALWAYS_SOFTWARE=1 "$@"
