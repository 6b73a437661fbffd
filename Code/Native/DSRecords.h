/* Records that cross the boundary between a host and the de-esser engine, and the two entry points.
 * Plain C (C89 and later, C++98 and later) so that any host can include it; every layout is fixed and
 * asserted below, for 32-bit x86 (the engine's own) and for 64-bit hosts' copies of the records. The
 * engine only borrows these records for the length of one call.
 *
 * What a host must know, without reading the engine:
 * - One state block per stream. A ProcessState carries one stream from call to call; two streams must
 *   not share one, and one block must not be used by two calls at once. ProcessParams and the gain table
 *   are only read and may be shared by any number of streams.
 * - Initial state: all words 0 except smoother1 = smoother2 = 1 (unity gain from the first frame; 0 there
 *   would fade in) and minGain = 1. The engine never resets a meter; the host reads and resets them.
 * - In place: input and output descriptors may address the same samples; every frame reads its inputs
 *   before it writes an output.
 * - Per frame: the detection signal runs through the four filter sections, d is their output; the
 *   level follows e = r + (E - r) w with r = |d| (plus kDenormalBias in the members that add it), E the
 *   stored envelope and w = envelopeRising when r > E, else envelopeFalling. The gain index is
 *   i = (int32)(|e| * tableScale + 0.5), truncated; i > 1022 gives 1023; a value the conversion cannot
 *   hold (2^31 and above, NaN) gives 0, so keep tableScale times the largest envelope below 2^31. Entry
 *   tableOffset + i of the table is the target t of both smoothers: m = t + (m - t) w with w = the
 *   smoother's Rising coefficient when t > m (the gain recovering), else its Falling one. The applied
 *   gain is g = min(smoother1, smoother2), unrounded.
 * - A follower coefficient w = exp(-1 / (tau fs)) moves 1 - 1/e of a step in tau seconds; 0 jumps at once.
 * - Band split: a = first-order all-pass (s + z^-1) / (1 + s z^-1) of the dry sample x; the output is
 *   ((x + a) + g (x - a)) / 2: (x + a) / 2 is the lower band, passed unchanged, (x - a) / 2 the upper band,
 *   scaled by g. For a split at fc, s = (t - 1) / (t + 1) with t = tan(pi fc / fs) (bilinear transform);
 *   keep -1 < s < 1: s = -1 turns the memory into an unbounded integrator.
 * - Listen: every output channel receives d instead. An output of 1.0 or more becomes kOutputCeiling and
 *   one below -1.0 becomes -1.0; every other value passes as it is, those between kOutputCeiling and 1.0
 *   included. 16-bit output is o * 32768 truncated toward zero. */
#ifndef DS_RECORDS_H
#define DS_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus) && __cplusplus >= 201103L
#define DS_CONSTANT static constexpr
#else
#define DS_CONSTANT static const
#endif

/* Both entry points use the C calling convention: arguments pushed last first, removed by the caller.
 * A 32-bit Windows host whose compiler defaults to another convention must see it spelled out. */
#if defined(_WIN32) && !defined(_WIN64)
#define DS_CALL __cdecl
#else
#define DS_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format codes, read from the first input descriptor only. */
enum {
    kSampleFormatFloat32 = 1, /* 32-bit IEEE floats, full scale -1.0 to +1.0 */
    kSampleFormatInt16 = 3    /* 16-bit signed integers, full scale -32768 to 32767 */
};

enum { kMaxGainIndex = 1023 }; /* last gain-table entry the level can select */

/* What an output sample of 1.0 or more becomes (bit pattern 0x3F7FFFEF). */
DS_CONSTANT float kOutputCeiling = 0.999999f;
/* Keeps silent recursive values out of the subnormal range (bit pattern 0x0DA24260). */
DS_CONSTANT float kDenormalBias = 1e-30f;

/* One channel's samples. Channel 1's descriptor directly follows channel 0's. */
typedef struct ChannelBuffer {
    void* data;         /* first sample */
    int32_t stride;     /* distance between samples, in samples; negative steps backwards */
    int32_t format;     /* kSampleFormat*; only the first input descriptor's is read */
    uint32_t reserved0; /* never read */
    uint32_t reserved1; /* never read */
} ChannelBuffer;

/* One second-order detection-filter section; every field holds half of its coefficient (the engine
 * doubles each). With B and A the doubled values, y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2] - A1 y[n-1]
 * - A2 y[n-2]: the feedback is subtracted, so a1 and a2 are those of a normalised (a0 = 1) biquad. */
typedef struct FilterSection {
    float b2; /* feed-forward, x[n-2] */
    float b0; /* feed-forward, x[n]; must not be 0 in sections 2 to 4 */
    float b1; /* feed-forward, x[n-1] */
    float a2; /* feedback, y[n-2] */
    float a1; /* feedback, y[n-1] */
} FilterSection;

/* The host's parameter block, read once at the start of every call; changes take effect with the next
 * call. Rising and falling coefficients follow the law given at the top of this header. */
typedef struct ProcessParams {
    FilterSection detectFilter[4]; /* sections applied in order, section 1 first */
    float envelopeFalling;         /* level coefficient when the rectified value is not above the level */
    float envelopeRising;          /* level coefficient when the rectified value is above the level */
    int32_t tableScale;            /* level to gain-index multiplier: entry i stands for envelope i / scale */
    int32_t tableOffset;           /* gain-table entry that stands for gain index 0 */
    float smoother1Falling;        /* first smoother, table gain not above its value */
    float smoother1Rising;         /* first smoother, table gain above its value */
    float smoother2Falling;        /* second smoother, table gain not above its value */
    float smoother2Rising;         /* second smoother, table gain above its value */
    float splitCoefficient;        /* s of the band-split all-pass (s + 1/z) / (1 + s/z), -1 < s < 1 */
    int32_t listen;                /* 0: normal; any other value: output the filtered detection signal */
} ProcessParams;

/* Per-instance state in the layout DSprocMono always uses and DSSproc uses with one channel. */
typedef struct ProcessStateMono {
    float filterHistory[10]; /* (older, newer) pairs: detection input, then sections 1 to 4 outputs */
    float envelope;          /* level detector */
    float envelopePeak;      /* meter: largest stored envelope; reset by the host */
    float smoother1;         /* first gain smoother */
    float smoother2;         /* second gain smoother */
    float minGain;           /* meter: smallest applied gain; reset by the host */
    float allpassMemory;     /* band-split all-pass memory */
    float unused16[2];       /* never touched */
    float outputPeak;        /* meter: largest |output| before clipping; reset by the host */
    float unused19[4];       /* never touched */
} ProcessStateMono;

/* Per-instance state in the layout DSSproc uses with two channels. */
typedef struct ProcessStateStereo {
    float filterHistory[10];
    float envelope;
    float envelopePeak;
    float smoother1;
    float smoother2;
    float minGain;
    float allpassMemory0; /* channel 0's all-pass memory */
    float unused16[2];    /* never touched */
    float allpassMemory1; /* channel 1's all-pass memory */
    float unused19[2];    /* never touched */
    float outputPeak0;    /* channel 0's output meter */
    float outputPeak1;    /* channel 1's output meter */
} ProcessStateStereo;

/* 23 words; words 0 to 15 mean the same in both layouts. */
typedef union ProcessState {
    ProcessStateMono mono;
    ProcessStateStereo stereo;
    float words[23];
} ProcessState;

/* The host's table of gains: entries tableOffset to tableOffset + 1023 must be readable; each multiplies
 * the upper band. Index 0 stands for silence, 1023 for every level from 1022.5 / tableScale up.
 *
 * Both entry points take these nine arguments and return nothing; *framesProcessed receives frameCount.
 * channelCount 1 selects one channel, any other value two. gainTableRef addresses a variable holding the
 * table's address, read once per call. */
typedef void DS_CALL DSProcessFunction(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                                       const ChannelBuffer* outputs, uint32_t unused,
                                       int32_t* framesProcessed, const ProcessParams* params,
                                       ProcessState* state, const float* const* gainTableRef);

#ifndef DS_API
#define DS_API
#endif

DS_API DSProcessFunction DSprocMono;
DS_API DSProcessFunction DSSproc;

#ifdef __cplusplus
}
#endif

/* Layout checks at compile time; before C11 and C++11 as an array type of negative size. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define DS_ASSERT_NAME_(line) ds_layout_check_##line
#define DS_ASSERT_NAME(line) DS_ASSERT_NAME_(line)
#define DS_STATIC_ASSERT(cond, msg) typedef char DS_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

#if defined(__i386__) || defined(_M_IX86)
DS_STATIC_ASSERT(sizeof(void*) == 4, "32-bit target expected");
DS_STATIC_ASSERT(sizeof(ChannelBuffer) == 20, "ChannelBuffer is five words");
DS_STATIC_ASSERT(offsetof(ChannelBuffer, stride) == 4 && offsetof(ChannelBuffer, format) == 8 &&
                     offsetof(ChannelBuffer, reserved0) == 12 && offsetof(ChannelBuffer, reserved1) == 16,
                 "ChannelBuffer field offsets");
#elif defined(__x86_64__) || defined(_M_X64)
/* A 64-bit host's descriptor holds an 8-byte address; the other records are the same 32-bit words. */
DS_STATIC_ASSERT(sizeof(void*) == 8, "64-bit target expected");
DS_STATIC_ASSERT(sizeof(ChannelBuffer) == 24, "ChannelBuffer is an address and four words");
DS_STATIC_ASSERT(offsetof(ChannelBuffer, stride) == 8 && offsetof(ChannelBuffer, format) == 12 &&
                     offsetof(ChannelBuffer, reserved0) == 16 && offsetof(ChannelBuffer, reserved1) == 20,
                 "ChannelBuffer field offsets");
#endif
DS_STATIC_ASSERT(sizeof(int32_t) == 4 && sizeof(float) == 4, "32-bit words");
DS_STATIC_ASSERT(sizeof(FilterSection) == 20 && offsetof(FilterSection, b0) == 4 &&
                     offsetof(FilterSection, b1) == 8 && offsetof(FilterSection, a2) == 12 &&
                     offsetof(FilterSection, a1) == 16,
                 "FilterSection is b2, b0, b1, a2, a1");
DS_STATIC_ASSERT(sizeof(ProcessParams) == 120, "ProcessParams is thirty words");
DS_STATIC_ASSERT(offsetof(ProcessParams, envelopeFalling) == 20 * 4 &&
                     offsetof(ProcessParams, envelopeRising) == 21 * 4 &&
                     offsetof(ProcessParams, tableScale) == 22 * 4 &&
                     offsetof(ProcessParams, tableOffset) == 23 * 4 &&
                     offsetof(ProcessParams, smoother1Falling) == 24 * 4 &&
                     offsetof(ProcessParams, smoother1Rising) == 25 * 4 &&
                     offsetof(ProcessParams, smoother2Falling) == 26 * 4 &&
                     offsetof(ProcessParams, smoother2Rising) == 27 * 4 &&
                     offsetof(ProcessParams, splitCoefficient) == 28 * 4 &&
                     offsetof(ProcessParams, listen) == 29 * 4,
                 "ProcessParams word indices");
DS_STATIC_ASSERT(sizeof(ProcessState) == 92 && sizeof(ProcessStateMono) == 92 &&
                     sizeof(ProcessStateStereo) == 92,
                 "ProcessState is 23 words");
DS_STATIC_ASSERT(offsetof(ProcessStateMono, envelope) == 10 * 4 &&
                     offsetof(ProcessStateMono, envelopePeak) == 11 * 4 &&
                     offsetof(ProcessStateMono, smoother1) == 12 * 4 &&
                     offsetof(ProcessStateMono, smoother2) == 13 * 4 &&
                     offsetof(ProcessStateMono, minGain) == 14 * 4 &&
                     offsetof(ProcessStateMono, allpassMemory) == 15 * 4 &&
                     offsetof(ProcessStateMono, outputPeak) == 18 * 4,
                 "mono state word indices");
DS_STATIC_ASSERT(offsetof(ProcessStateStereo, envelope) == 10 * 4 &&
                     offsetof(ProcessStateStereo, minGain) == 14 * 4 &&
                     offsetof(ProcessStateStereo, allpassMemory0) == 15 * 4 &&
                     offsetof(ProcessStateStereo, allpassMemory1) == 18 * 4 &&
                     offsetof(ProcessStateStereo, outputPeak0) == 21 * 4 &&
                     offsetof(ProcessStateStereo, outputPeak1) == 22 * 4,
                 "stereo state word indices");

#endif /* DS_RECORDS_H */
