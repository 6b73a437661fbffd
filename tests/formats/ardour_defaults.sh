#!/bin/sh
# The controls as Ardour 7 shows them, in sessions made headless with ardour7-lua: the LADSPA plugin
# starts every control at the plugin's own default (Ardour places LADSPA's hinted defaults without the
# logarithmic hint, so a range of the plugin's own must put the default on a hinted point), and the LV2
# plugin offers mode, stereo, threshold mode and detection as choices.
# Usage: ardour_defaults.sh <ladspa dir> <lv2 dir> <work dir> (absolute paths)
set -eu
[ $# -eq 3 ] || {
    echo "usage: $0 <ladspa dir> <lv2 dir> <work dir>" >&2
    exit 2
}
ladspa=$1 lv2=$2 work=$3
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work/home" "$work/cache" "$work/config"
# Ardour's own state and caches in the work folder, apart from the user's and other tests'.
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export LADSPA_PATH="$ladspa" LV2_PATH="$lv2:/usr/lib/lv2"
bad=0
for kind in LADSPA LV2; do
    ardour7-lua "$here/ardour_params.lua" "$work/$kind" $kind "ZD De-esser (mono)" >"$work/$kind.log" 2>&1 || {
        cat "$work/$kind.log"
        echo "$kind: the session cannot be made"
        exit 1
    }
done
controls=$(grep '^control ' "$work/LADSPA.log" || true)
while IFS= read -r pair; do
    name=${pair%=*} want=${pair#*=}
    got=$(echo "$controls" | sed -n "s/^control \"$name\" default \([^ ]*\) .*/\1/p")
    [ "$got" = "$want" ] || {
        echo "LADSPA: Ardour starts $name at '$got', not $want"
        bad=1
    }
done <"$(dirname "$0")/plugin-defaults.txt"
controls=$(grep '^control ' "$work/LV2.log" || true)
for name in Mode Stereo "Threshold mode" Detection; do
    echo "$controls" | grep -q "^control \"$name\" .* choice$" || {
        echo "$controls" | grep "\"$name\"" || true
        echo "LV2: Ardour does not offer $name as a choice"
        bad=1
    }
done
[ $bad -eq 0 ] && echo "Ardour: the LADSPA plugin at the plugin's defaults, the LV2 plugin's choices by name"
exit $bad
