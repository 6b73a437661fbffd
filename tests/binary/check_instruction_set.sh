#!/bin/sh
# Checks the instructions in a member's file against its instruction profile, from the disassembly of every
# code section (ELF or PE alike); reads the file only.
# Usage: check_instruction_set.sh <objdump> <file> <profile> [<engine functions>]
#   profile: sse2 | x87_sse | x87. The optional awk pattern names the functions that carry the per-sample
#   chain; where given, the profile's arithmetic rules (which unit computes) apply to those functions only,
#   while what the processor must support is checked over the whole file. Without it both cover every code.
set -eu

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: $0 <objdump> <file> <sse2|x87_sse|x87> [<engine functions>]" >&2
    exit 2
fi
objdump=$1
file=$2
profile=$3
engine=${4:-}
case $profile in
sse2 | x87_sse | x87) ;;
*)
    echo "$0: unknown profile '$profile'" >&2
    exit 2
    ;;
esac
[ -r "$file" ] || {
    echo "$0: cannot read $file" >&2
    exit 2
}

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d --no-show-raw-insn "$file" >"$listing"

# One pass over the AT&T listing: each instruction is sorted into the classes below (prefixes such as rep,
# lock or a segment override are skipped), and any instruction the profile forbids is reported with the
# function it sits in.
awk -v profile="$profile" -v file="$file" -v engine="$engine" '
function classify(m, ops,    xmm) {
    xmm = ops ~ /%xmm/
    x87 = m ~ /^f/ && m !~ /^fx(save|rstor)/
    x87arith = m ~ /^fi?(add|sub|subr|mul|div|divr)[pslt]?$/
    fcmov = m ~ /^fcmov/
    p6 = m ~ /^cmov/ || fcmov || m ~ /^fu?comip?$/ || m ~ /^nop[lw]$/ || m == "endbr32" || m == "sysenter"
    sseSingle = xmm && m ~ /^(add|sub|mul|div|min|max|sqrt)ss$|^u?comiss$/
    sse2Double = xmm && m ~ /^(add|sub|mul|div)sd$/
    sse2Convert = m ~ /^cvtt?sd2si[l]?$/
    # Anything of SSE at all: an XMM or MMX register, MXCSR, or the SSE cache and MMX-extension instructions.
    sse = xmm || ops ~ /%mm[0-7]/ || m ~ /^(ldmxcsr|stmxcsr|sfence|prefetch[a-z0-9]*|movntq|maskmovq|pshufw|emms|femms)$/
    # SSE2: double-precision and 128-bit integer work on XMM registers, the conversions that involve them,
    # and the SSE2 memory instructions.
    sse2 = (xmm && m ~ /(sd|pd)$/) || (m ~ /^cvt/ && m ~ /sd|pd|dq/) || (xmm && m ~ /^(p[a-z0-9]+|movd|movq)$/) ||
           m ~ /^(movdq[au]|movntdq|movnti|movntpd|maskmovdqu|movq2dq|movdq2q|lfence|mfence|clflush)$/
    # Later extensions no member may use: SSE3 to SSE4.2, AVX and the bit-manipulation sets.
    later = m ~ /^(fisttp[a-z]*|haddp[sd]|hsubp[sd]|addsubp[sd]|movddup|movshdup|movsldup|lddqu|monitor|mwait)$/ ||
            m ~ /^(pshufb|phadd[a-z]*|phsub[a-z]*|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr)$/ ||
            m ~ /^(ptest|round[sp][sd]|blendv?p[sd]|pblend[a-z]*|dpp[sd]|insertps|extractps|pextr[bdq]|pinsr[bdq])$/ ||
            m ~ /^(pmov[sz]x[a-z]*|pmuldq|pmulld|pmin(sb|sd|ud|uw)|pmax(sb|sd|ud|uw)|packusdw|pcmp(eq|gt)q)$/ ||
            m ~ /^(phminposuw|mpsadbw|movntdqa|pcmp[ei]str[im]|crc32[a-z]*|popcnt[a-z]*|lzcnt[a-z]*|tzcnt[a-z]*)$/ ||
            m ~ /^(andn|bextr|blsi|blsmsk|blsr|pdep|pext|sarx|shlx|shrx|rorx|mulx|movbe[a-z]*)$/ ||
            (m ~ /^v/ && ops ~ /%[xyz]mm/)
}
function forbid(reason) {
    ++bad
    if (bad <= 20) printf "%s: %s in <%s>: %s\n", file, reason, where, line
}
/^[0-9a-f]+ <.*>:$/ { where = $2; gsub(/[<>:]/, "", where); inEngine = engine == "" || where ~ engine; next }
/^ *[0-9a-f]+:\t/ {
    line = $0
    sub(/^ *[0-9a-f]+:\t/, "", line)
    n = split(line, w, /[ \t]+/)
    i = 1
    while (i < n && w[i] ~ /^(rep|repz|repnz|repe|repne|lock|data16|addr16|notrack|bnd|cs|ds|es|ss|fs|gs)$/) ++i
    m = w[i]
    ops = ""
    for (j = i + 1; j <= n; ++j) ops = ops " " w[j]
    if (m == "" || m ~ /^\(bad\)$/) next
    ++instructions
    classify(m, ops)
    if (inEngine) {
        counts["x87 arithmetic"] += x87arith
        counts["x87 conditional moves"] += fcmov
        counts["SSE single-precision arithmetic"] += sseSingle
        counts["SSE2 double-precision arithmetic"] += sse2Double
        counts["SSE2 truncating conversions"] += sse2Convert
    }
    if (later) forbid("instruction beyond SSE2")
    if (profile == "sse2") {
        if (x87 && inEngine) forbid("x87 instruction in an SSE2 member")
    } else if (profile == "x87_sse") {
        if (sse2) forbid("SSE2 instruction in an x87-with-SSE member")
    } else {
        if (sse) forbid("SSE or MMX instruction in an x87-only member")
        else if (p6) forbid("P6 instruction (conditional move, fcomi, long nop) in an x87-only member")
    }
}
function need(class) {
    if (counts[class] == 0) { ++bad; printf "%s: no %s, which the %s profile computes with\n", file, class, profile }
}
END {
    if (instructions == 0) { printf "%s: no instructions disassembled\n", file; exit 1 }
    if (profile == "sse2") { need("SSE2 double-precision arithmetic"); need("SSE2 truncating conversions") }
    if (profile == "x87_sse") { need("x87 arithmetic"); need("x87 conditional moves"); need("SSE single-precision arithmetic") }
    if (profile == "x87") need("x87 arithmetic")
    if (bad > 20) printf "%s: ... %d findings in all\n", file, bad
    printf "%s: %s profile, %d instructions:", file, profile, instructions
    for (c in counts) printf " %s %d;", c, counts[c]
    printf " %s\n", bad ? "FAILED" : "ok"
    exit bad ? 1 : 0
}' "$listing"
