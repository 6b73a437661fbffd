#!/bin/sh
# win64_gui.sh WINE64 PREFIX HOST.exe PLUGIN.clap...: opens and closes each Windows plugin's GUI under
# wine64, in a prefix of its own (a wine server bound to this display must not serve the console tests,
# which run without one), on the display the caller gives (under_xvfb.sh). Stops its wine server at the
# end, so that the display can go.
set -eu
wine64=$1 prefix=$2 host=$3
shift 3
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
trap '"$wineserver" -k 2>/dev/null || true' EXIT
for plugin in "$@"; do
    "$wine64" "$host" cycle "$plugin" 20 --no-drawing-check
done
