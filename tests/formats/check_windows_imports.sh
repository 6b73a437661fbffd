#!/bin/sh
# The 64-bit Windows plugins must import only Windows' own DLLs: KERNEL32 and the system C runtime msvcrt,
# and for their GUI the window, drawing and OpenGL ones (no libstdc++, libgcc or winpthread DLLs, which a
# user's machine does not have), and export their format's entry points, with the framework's console
# diagnostics compiled out (none of its assertion messages inside). Usage: check_windows_imports.sh
# <x86_64-w64-mingw32-objdump> <dist/win64 dir>
set -eu
[ $# -eq 2 ] || {
    echo "usage: $0 <objdump> <win64 dir>" >&2
    exit 2
}
objdump=$1 dist=$2
bad=0
check() {
    file=$1
    shift
    [ -f "$file" ] || {
        echo "$file: missing"
        bad=1
        return
    }
    dump=$("$objdump" -p "$file")
    echo "$dump" | grep -q 'file format pei-x86-64' || { echo "$file: not a 64-bit Windows DLL"; bad=1; }
    for dll in $(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'); do
        case $(echo "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | user32.dll | gdi32.dll | opengl32.dll | comdlg32.dll | shell32.dll | \
            ole32.dll | dwmapi.dll | advapi32.dll) ;;
        *) echo "$file: imports $dll"; bad=1 ;;
        esac
    done
    if grep -q "assertion failure" "$file"; then
        echo "$file: holds the framework's assertion messages"
        bad=1
    fi
    for name in "$@"; do
        echo "$dump" | grep -Eq "^[[:space:]]+\[ *[0-9]+\] $name\$" || { echo "$file: does not export $name"; bad=1; }
    done
}
for variant in mono stereo; do
    check "$dist/clap/zd-deesser-$variant.clap" clap_entry
    check "$dist/vst3/zd-deesser-$variant.vst3/Contents/x86_64-win/zd-deesser-$variant.vst3" GetPluginFactory \
        InitDll ExitDll
done
[ $bad -eq 0 ] && echo "the four Windows plugins import Windows' own DLLs only"
exit $bad
