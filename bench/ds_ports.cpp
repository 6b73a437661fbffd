// What the processor gives the frame loops: the throughput of each instruction class they use, alone and
// beside ADDPD (two classes that together take twice as long share the same execution pipes), and the latency
// of the steps their recurrences are made of. Prints markdown. Not a test; run it pinned to one core:
//   taskset -c 3 build/linux/bench/ds_ports
#include <cstdio>
#include <ctime>

namespace {

constexpr long kTurns = 20'000'000;
alignas(64) double scratch[64];

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Each body runs four times a turn, kTurns turns, from xmm1 and an x87 register holding zero (a chain through
// them runs on across the turns) and xmm0 holding a normal number; the registers it writes are clobbered. A
// loop of a few instructions measures where its turn falls in the instruction cache as much as the
// instructions: four copies make that small.
#define DS_LOOP(body)                                                                                        \
    [] {                                                                                                     \
        const double start = now();                                                                          \
        __asm__ volatile("movl %0, %%ecx\nxorpd %%xmm1, %%xmm1\npcmpeqd %%xmm0, %%xmm0\npsrlq $2, "          \
                         "%%xmm0\nfldz\n.p2align 6\n1:\n" body body body body                                \
                         "decl %%ecx\njnz 1b\nfstp %%st(0)\n"                                                \
                         :                                                                                   \
                         : "r"(kTurns), "r"(scratch)                                                         \
                         : "ecx", "eax", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",     \
                           "xmm6", "xmm7", "st", "st(1)");                                                   \
        return (now() - start) / double(kTurns) / 4;                                                         \
    }

// Four independent results, each written whole from xmm0 (no dependency on the register's old value).
#define DS_FOUR(op)                                                                                          \
    "movapd %%xmm0, %%xmm1\n" op " %%xmm0, %%xmm1\n"                                                         \
    "movapd %%xmm0, %%xmm2\n" op " %%xmm0, %%xmm2\n"                                                         \
    "movapd %%xmm0, %%xmm3\n" op " %%xmm0, %%xmm3\n"                                                         \
    "movapd %%xmm0, %%xmm4\n" op " %%xmm0, %%xmm4\n"
#define DS_FOUR_MORE(op)                                                                                     \
    "movapd %%xmm0, %%xmm5\n" op " %%xmm0, %%xmm5\n"                                                         \
    "movapd %%xmm0, %%xmm6\n" op " %%xmm0, %%xmm6\n"                                                         \
    "movapd %%xmm0, %%xmm7\n" op " %%xmm0, %%xmm7\n"                                                         \
    "movapd %%xmm0, %%xmm5\n" op " %%xmm0, %%xmm5\n"

struct Case {
    const char* name;
    int count; // instructions of the class per turn
    double (*run)();
};

} // namespace

int main() {
    // Eight dependent integer additions a turn: one cycle each on every x86 core this runs on.
    auto cycle = [] {
        const double start = now();
        __asm__ volatile("movl %0, %%ecx\nxorl %%eax, %%eax\n1:\n"
                         "addl %%ecx, %%eax\naddl %%ecx, %%eax\naddl %%ecx, %%eax\naddl %%ecx, %%eax\n"
                         "addl %%ecx, %%eax\naddl %%ecx, %%eax\naddl %%ecx, %%eax\naddl %%ecx, %%eax\n"
                         "decl %%ecx\njnz 1b\n"
                         :
                         : "r"(kTurns)
                         : "ecx", "eax", "cc");
        return (now() - start) / double(kTurns) / 8.0;
    };
    cycle(); // let the clock settle
    const double seconds = cycle();

    const Case throughput[] = {
        {"addpd", 4, DS_LOOP(DS_FOUR("addpd"))},
        {"mulpd", 4, DS_LOOP(DS_FOUR("mulpd"))},
        {"cvtpd2ps", 4, DS_LOOP(DS_FOUR("cvtpd2ps"))},
        {"cvtps2pd", 4, DS_LOOP(DS_FOUR("cvtps2pd"))},
        {"cmpltpd", 4, DS_LOOP(DS_FOUR("cmpltpd"))},
        {"maxps", 4, DS_LOOP(DS_FOUR("maxps"))},
        {"andpd", 4, DS_LOOP(DS_FOUR("andpd"))},
        {"unpcklpd", 4, DS_LOOP(DS_FOUR("unpcklpd"))},
        {"cvttsd2si", 4,
         DS_LOOP("cvttsd2si %%xmm0, %%eax\ncvttsd2si %%xmm0, %%eax\n"
                 "cvttsd2si %%xmm0, %%eax\ncvttsd2si %%xmm0, %%eax\n")},
        {"addpd beside mulpd", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("mulpd"))},
        {"addpd beside cvtpd2ps", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("cvtpd2ps"))},
        {"addpd beside cvtps2pd", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("cvtps2pd"))},
        {"addpd beside cmpltpd", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("cmpltpd"))},
        {"addpd beside maxps", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("maxps"))},
        {"addpd beside andpd", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("andpd"))},
        {"addpd beside unpcklpd", 8, DS_LOOP(DS_FOUR("addpd") DS_FOUR_MORE("unpcklpd"))},
        {"movapd load", 4,
         DS_LOOP("movapd (%1), %%xmm1\nmovapd 16(%1), %%xmm2\n"
                 "movapd 32(%1), %%xmm3\nmovapd 48(%1), %%xmm4\n")},
        {"movapd store", 4,
         DS_LOOP("movapd %%xmm0, (%1)\nmovapd %%xmm0, 16(%1)\n"
                 "movapd %%xmm0, 32(%1)\nmovapd %%xmm0, 48(%1)\n")},
    };
    const Case latency[] = {
        {"addsd", 4,
         DS_LOOP("addsd %%xmm1, %%xmm1\naddsd %%xmm1, %%xmm1\naddsd %%xmm1, %%xmm1\n"
                 "addsd %%xmm1, %%xmm1\n")},
        {"mulsd", 4,
         DS_LOOP("mulsd %%xmm1, %%xmm1\nmulsd %%xmm1, %%xmm1\nmulsd %%xmm1, %%xmm1\n"
                 "mulsd %%xmm1, %%xmm1\n")},
        {"cvtsd2ss, cvtss2sd (a rounding to single and back)", 1,
         DS_LOOP("cvtsd2ss %%xmm1, %%xmm1\ncvtss2sd %%xmm1, %%xmm1\n")},
        {"cvtpd2ps, cvtps2pd", 1, DS_LOOP("cvtpd2ps %%xmm1, %%xmm1\ncvtps2pd %%xmm1, %%xmm1\n")},
        {"movsd store, reload", 1, DS_LOOP("movsd %%xmm1, (%1)\nmovsd (%1), %%xmm1\n")},
        {"fadd", 4,
         DS_LOOP("fadd %%st(0), %%st\nfadd %%st(0), %%st\nfadd %%st(0), %%st\n"
                 "fadd %%st(0), %%st\n")},
        {"fmul", 4,
         DS_LOOP("fmul %%st(0), %%st\nfmul %%st(0), %%st\nfmul %%st(0), %%st\n"
                 "fmul %%st(0), %%st\n")},
        {"fsts, flds (a rounding to single on the x87 unit)", 1,
         DS_LOOP("fsts (%1)\nfstp %%st(0)\nflds (%1)\n")},
    };

    std::printf("## Execution resources, one core\n\nCycle %.3f ns (%.2f GHz), from a chain of integer "
                "additions.\n\n",
                seconds * 1e9, 1e-9 / seconds);
    std::printf("| independent instructions | a cycle |\n|---|---|\n");
    for (const Case& c : throughput)
        std::printf("| %s | %.2f |\n", c.name, c.count * seconds / c.run());
    std::printf("\nTwo classes that share their pipes go no faster together than each alone.\n\n"
                "| latency (dependent chain) | cycles |\n|---|---|\n");
    for (const Case& c : latency)
        std::printf("| %s | %.1f |\n", c.name, c.run() / seconds / c.count);
    return 0;
}
