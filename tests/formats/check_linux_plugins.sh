#!/bin/sh
# Checks the Linux plugin binaries from the files themselves: x86-64 ELF shared objects without text
# relocations that export their format's entry points and nothing else (the engine's DSSproc and
# DSprocMono stay inside), and need only the C and C++ runtimes, and those with a GUI (CLAP, VST3) the
# X11 and OpenGL libraries every Linux desktop has; with the framework's console diagnostics compiled out
# (no stdio output imported, none of its assertion messages inside), nothing can print from the audio
# thread.
# Usage: check_linux_plugins.sh <dist dir>
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 <dist dir>" >&2
    exit 2
}
dist=$1
bad=0
check() {
    file=$1 expected=$2 gui=${3:-}
    [ -f "$file" ] || {
        echo "$file: missing"
        bad=1
        return
    }
    header=$(readelf -hW "$file")
    echo "$header" | grep -Eq 'Class:[[:space:]]+ELF64$' || { echo "$file: not ELF64"; bad=1; }
    echo "$header" | grep -Eq 'Machine:[[:space:]]+Advanced Micro Devices X86-64$' || { echo "$file: not x86-64"; bad=1; }
    dynamic=$(readelf -dW "$file")
    echo "$dynamic" | grep -q TEXTREL && { echo "$file: has text relocations"; bad=1; }
    for lib in $(echo "$dynamic" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]/\1/p'); do
        case $lib in
        libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
        libGL.so.1 | libX11.so.6 | libXext.so.6) [ -n "$gui" ] || { echo "$file: needs $lib"; bad=1; } ;;
        *) echo "$file: needs $lib"; bad=1 ;;
        esac
    done
    printing=$(nm -D --undefined-only "$file" | awk '{ print $2 }' |
        grep -E '^(printf|fprintf|vfprintf|vprintf|puts|fputs|fwrite|putchar|fputc|perror)(@|$)' || true)
    [ -z "$printing" ] || { echo "$file: imports $(echo $printing)"; bad=1; }
    if grep -q "assertion failure" "$file"; then
        echo "$file: holds the framework's assertion messages"
        bad=1
    fi
    exports=$(nm -D --defined-only "$file" | awk '{ print $3 }' | sort | tr '\n' ' ')
    [ "$exports" = "$expected " ] || { echo "$file: exports $exports, not $expected"; bad=1; }
}
for variant in mono stereo; do
    check "$dist/clap/zd-deesser-$variant.clap" "clap_entry" gui
    check "$dist/vst3/zd-deesser-$variant.vst3/Contents/x86_64-linux/zd-deesser-$variant.so" \
        "GetPluginFactory ModuleEntry ModuleExit" gui
    check "$dist/ladspa/zd-deesser-$variant.so" "ladspa_descriptor"
done
[ $bad -eq 0 ] && echo "the six Linux plugins: x86-64 shared objects exporting their entry points only, printing nothing"
exit $bad
