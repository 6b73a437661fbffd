#!/usr/bin/env bash
# Checks the Windows members from the files alone: PE32 DLL, entry point, export directory name, export
# names and ordinals, data exports without import thunks, imports, instruction sets. Writes nothing.
# The members and their settings come from the generated member table.
# Usage: check_dll_tables.sh <member table> <dist dir> <import library dir> <this dir> <objdump> <nm> <c++filt>
set -uo pipefail
table=$1 dist=$2 implibs=$3 here=$4 objdump=$5 nm=$6 cxxfilt=$7

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Windows rows of the table as "release name dist_path profile string_export".
rows=$(awk '!/^#/ && $3 == "windows" { print $1, $2, $5, $6, $10 }' "$table")
[[ -n "$rows" ]] || { echo "FAIL: no Windows member in $table"; exit 1; }
with_strings=() without_strings=()
while read -r release name path profile strings; do
    if ((strings)); then with_strings+=("$dist/$path"); else without_strings+=("$dist/$path"); fi
done <<<"$rows"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "ordinal name", one line per exported name, by ordinal.
export_names() {
    "$objdump" -p "$1" | awk '
        /^Ordinal Base/ { base = $3 }
        /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
        inside && /^\t\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
        inside { inside = 0 }' | sort -n
}

# "ordinal rva" (hex) of every export address.
export_addresses() {
    "$objdump" -p "$1" | awk '
        /^Export Address Table -- Ordinal Base/ { inside = 1; next }
        inside && /^\t\[/ { gsub(/[][]/, " "); print $3, $4; next }
        inside { inside = 0 }'
}

# The .text section as "first last" relative addresses, in decimal.
text_range() {
    local base vma size
    base=$("$objdump" -p "$1" | awk '/^ImageBase/ { print $2 }')
    read -r size vma < <("$objdump" -h "$1" | awk '$2 == ".text" { print $3, $4 }')
    echo $((16#$vma - 16#$base)) $((16#$vma - 16#$base + 16#$size - 1))
}

check_common() {
    local dll=$1 file
    file=$(basename "$dll")
    "$objdump" -f "$dll" | grep -q 'file format pei-i386' || fail "$dll: not a pei-i386 file"
    local headers
    headers=$("$objdump" -p "$dll")
    grep -q $'^Magic\t\t\t010b\t(PE32)' <<<"$headers" || fail "$dll: not PE32"
    grep -qx $'\tDLL' <<<"$headers" || fail "$dll: the DLL characteristic is not set"
    local name
    name=$(awk '/^Name / { print $3; exit }' <<<"$headers")
    [[ "$name" == "$file" ]] || fail "$dll: the export directory names '$name', not '$file'"
    # The entry point is our DllEntry, which runs the static constructors.
    local base entry symbol
    base=$(awk '/^ImageBase/ { print $2 }' <<<"$headers")
    entry=$(awk '/^AddressOfEntryPoint/ { print $2 }' <<<"$headers")
    symbol=$("$nm" "$dll" | awk '$3 == "_DllEntry@12" { print $1 }')
    [[ -n "$symbol" && $((16#$base + 16#$entry)) -eq $((16#$symbol)) ]] ||
        fail "$dll: the entry point is not DllEntry"
    local imports
    imports=$(awk -F': ' '/^\tDLL Name:/ { print $2 }' <<<"$headers" | sort -u | tr '\n' ' ')
    [[ -z "$imports" || "$imports" == "KERNEL32.dll " ]] || fail "$dll: imports from $imports"
}

for dll in "${with_strings[@]}" "${without_strings[@]}"; do
    [[ -f "$dll" ]] || { fail "$dll is missing"; continue; }
    check_common "$dll"
done

# Members without the string class (the earlier release): the two entry points only.
printf '1 DSSproc\n2 DSprocMono\n' >"$tmp/earlier.expected"
for dll in "${without_strings[@]}"; do
    [[ -f "$dll" ]] || continue
    export_names "$dll" >"$tmp/got"
    diff -u "$tmp/earlier.expected" "$tmp/got" >/dev/null || {
        fail "$dll: exports differ from DSSproc @1, DSprocMono @2"
        diff -u "$tmp/earlier.expected" "$tmp/got"
    }
done

# Members with the string class (the later release): the class at 1 to 61 in the linker's name order, then
# the entry points; the same table in every one.
((${#with_strings[@]})) || { echo "FAIL: no member exports the string class"; exit 1; }
grep -v '^#' "$here/string_exports.txt" | LC_ALL=C sort >"$tmp/members.expected"
first=
for dll in "${with_strings[@]}"; do
    [[ -f "$dll" ]] || continue
    m=$(basename "$dll" .dll)
    export_names "$dll" >"$tmp/$m.names"
    if [[ -z "$first" ]]; then
        first=$m
    elif ! diff -q "$tmp/$first.names" "$tmp/$m.names" >/dev/null; then
        fail "$dll: export table differs from that of $first.dll"
    fi
done
later=$tmp/$first.names
[[ $(wc -l <"$later") -eq 63 ]] || fail "later release: $(wc -l <"$later") exports, not 63"
awk '$1 != NR { exit 1 }' "$later" || fail "later release: ordinals are not 1 to 63 without gaps"
[[ "$(awk '$1 == 62 { print $2 }' "$later")" == DSSproc ]] || fail "later release: DSSproc is not @62"
[[ "$(awk '$1 == 63 { print $2 }' "$later")" == DSprocMono ]] || fail "later release: DSprocMono is not @63"
awk '$1 <= 61 { print $2 }' "$later" >"$tmp/string.names"
LC_ALL=C sort -c "$tmp/string.names" 2>/dev/null ||
    fail "later release: the string exports are not in name order"
"$cxxfilt" -n <"$tmp/string.names" | LC_ALL=C sort >"$tmp/members.got"
diff -u "$tmp/members.expected" "$tmp/members.got" >"$tmp/members.diff" || {
    fail "later release: the string exports are not the members of the class (- missing, + extra)"
    grep '^[-+][^-+]' "$tmp/members.diff"
}

# npos and hexdigits are data: they lie outside the code, and the import library gives them no thunk,
# so a client reads the value and not a jump instruction. Every other export is code with a thunk.
for dll in "${with_strings[@]}"; do
    m=$(basename "$dll" .dll)
    implib=$implibs/later/lib$m.dll.a
    [[ -f "$dll" && -f "$implib" ]] || { fail "$dll or $implib is missing"; continue; }
    read -r text_first text_last < <(text_range "$dll")
    export_addresses "$dll" >"$tmp/addresses"
    "$nm" "$implib" >"$tmp/implib.symbols"
    while read -r ordinal name; do
        demangled=$("$cxxfilt" -n "$name")
        data=0
        [[ "$demangled" == "KXFixedStringBase::npos" || "$demangled" == *"::hexdigits" ]] && data=1
        rva=$(awk -v o="$ordinal" '$1 == o { print $2 }' "$tmp/addresses")
        in_text=0
        ((16#$rva >= text_first && 16#$rva <= text_last)) && in_text=1
        grep -q " I __imp__$name\$" "$tmp/implib.symbols" || fail "$implib: no import of $name"
        thunk=0
        grep -q " T _$name\$" "$tmp/implib.symbols" && thunk=1
        if ((data)); then
            ((in_text == 0)) || fail "$dll: data export $demangled lies in .text"
            ((thunk == 0)) || fail "$implib: data export $demangled has a code thunk (no DATA in the .def)"
        else
            ((in_text == 1)) || fail "$dll: $demangled does not lie in .text"
            ((thunk == 1)) || fail "$implib: $demangled has no thunk"
        fi
    done <"$tmp/$m.names"
done

# Instruction sets of the x87 members, over the whole file: x87 only (no MMX or SSE registers, no P6
# conditional moves or comparisons) and x87 with SSE (no SSE2 instructions).
disassembly() { "$objdump" -d --no-show-raw-insn "$1" | awk -F'\t' 'NF >= 2 { print $2 }'; }
sse2='^([a-z]+(sd|pd)|cvt[a-z0-9]*(sd|pd|dq)[a-z0-9]*|p[a-z0-9]+|mov[dq]) .*%xmm'
while read -r release name path profile strings; do
    dll=$dist/$path
    [[ -f "$dll" ]] || continue
    case $profile in
    x87)
        n=$(disassembly "$dll" | grep -cE '%x?mm[0-9]|^(cmov|fcmov|fcomi|fucomi)')
        ((n == 0)) || fail "$dll: $n instructions beyond the x87-only profile"
        ;;
    x87_sse)
        n=$(disassembly "$dll" | grep -cE "$sse2")
        ((n == 0)) || fail "$dll: $n SSE2 instructions in the x87-with-SSE profile"
        ;;
    esac
done <<<"$rows"

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all Windows DLL tables, names, imports and instruction sets as expected"
