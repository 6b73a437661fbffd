/* Records that cross the boundary between a host and the de-esser engine, and the two entry points.
 * Plain C so that hosts written in C can include it; every layout is fixed for 32-bit x86 and asserted
 * below. The engine only borrows these records for the length of one call. */
#ifndef DS_RECORDS_H
#define DS_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define DS_CONSTANT static constexpr
#else
#define DS_CONSTANT static const
#endif

/* Sample format codes, read from the first input descriptor only. */
enum {
    kSampleFormatFloat32 = 1, /* 32-bit IEEE floats, full scale -1.0 to +1.0 */
    kSampleFormatInt16 = 3    /* 16-bit signed integers, full scale -32768 to 32767 */
};

enum { kMaxGainIndex = 1023 }; /* last gain-table entry the level can select */

/* The largest value a clipped output sample keeps (bit pattern 0x3F7FFFEF). */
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

/* One second-order detection-filter section; every field holds half of its coefficient. */
typedef struct FilterSection {
    float b2; /* feed-forward, x[n-2] */
    float b0; /* feed-forward, x[n]; must not be 0 in sections 2 to 4 */
    float b1; /* feed-forward, x[n-1] */
    float a2; /* feedback, y[n-2] */
    float a1; /* feedback, y[n-1] */
} FilterSection;

/* The host's parameter block, read once at the start of every call. */
typedef struct ProcessParams {
    FilterSection detectFilter[4]; /* sections applied in order, section 1 first */
    float envelopeFalling;         /* level coefficient when the rectified value is not above the level */
    float envelopeRising;          /* level coefficient when the rectified value is above the level */
    int32_t tableScale;            /* level to gain-index multiplier */
    int32_t tableOffset;           /* gain-table entry that stands for gain index 0 */
    float smoother1Falling;        /* first smoother, table gain not above its value */
    float smoother1Rising;         /* first smoother, table gain above its value */
    float smoother2Falling;        /* second smoother, table gain not above its value */
    float smoother2Rising;         /* second smoother, table gain above its value */
    float splitCoefficient;        /* s of the band-split all-pass (s + 1/z) / (1 + s/z) */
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

/* Both entry points take these nine arguments (cdecl: caller pops). */
typedef void DSProcessFunction(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                               const ChannelBuffer* outputs, uint32_t unused, int32_t* framesProcessed,
                               const ProcessParams* params, ProcessState* state,
                               const float* const* gainTableRef);

#ifndef DS_API
#define DS_API
#endif

DS_API DSProcessFunction DSprocMono;
DS_API DSProcessFunction DSSproc;

#ifdef __cplusplus
}
#define DS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define DS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__i386__) || defined(_M_IX86)
DS_STATIC_ASSERT(sizeof(void*) == 4, "32-bit target expected");
DS_STATIC_ASSERT(sizeof(ChannelBuffer) == 20, "ChannelBuffer is five words");
DS_STATIC_ASSERT(offsetof(ChannelBuffer, stride) == 4 && offsetof(ChannelBuffer, format) == 8 &&
                     offsetof(ChannelBuffer, reserved0) == 12 && offsetof(ChannelBuffer, reserved1) == 16,
                 "ChannelBuffer field offsets");
#endif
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
