#!/bin/sh
# GStreamer's lv2 wrapper (gst-plugins-bad) as gst-inspect-1.0 shows it, with a registry file of the
# test's own: both plugins are elements, the stereo one with a two-channel pad (its port groups), the
# split frequency a float (a lone scale point would make it an enum), the mode an enum of two values.
# Usage: check_gst_inspect.sh <work dir>; LV2_PATH names dist/lv2.
set -eu
work=$1
rm -rf "$work"
mkdir -p "$work"
export GST_REGISTRY="$work/gst-registry.bin"
bad=0
fail() {
    echo "$*"
    bad=1
}
list=$(gst-inspect-1.0 lv2)
for element in urn-zd-deesser-lv2-mono urn-zd-deesser-lv2-stereo; do
    echo "$list" | grep -q "^ *$element:" || fail "gst-inspect-1.0 lv2 does not list $element"
    info=$(gst-inspect-1.0 "$element") || {
        fail "gst-inspect-1.0 $element failed"
        continue
    }
    # The line after a property's name gives its flags, the one after that its type.
    property() { echo "$info" | awk -v p="$1" '$1 == p && $2 == ":" { getline; getline; print; exit }'; }
    property split | grep -q 'Float\. Range: *0 - *20000 Default: *0' || fail "$element: split is not a float: $(property split)"
    property mode | grep -q 'Enum' || fail "$element: mode is not an enum"
    property threshold | grep -q 'Float\.' || fail "$element: threshold is not a float"
    property enabled | grep -q 'Boolean' || fail "$element: enabled is not a boolean"
    channels=1
    [ "$element" = urn-zd-deesser-lv2-mono ] || channels=2
    [ "$(echo "$info" | grep -c "channels: $channels\$")" -eq 2 ] || fail "$element: pads without $channels channels"
done
[ $bad -eq 0 ] && echo "gst-inspect-1.0: both elements, the stereo one on two channels, split a float"
exit $bad
