/* The records header must serve any host: this file is compiled as C89 to C17 and as C++98 to C++20,
 * with gcc, clang and mingw, for 32- and 64-bit targets, all warnings as errors. Run, it checks from
 * the host's side that the layouts match the interface. */
#include <stdio.h>

#include "DSRecords.h"

/* A host's own entry point of the declared type: the calling convention is part of it. */
static void DS_CALL hostEntry(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                              const ChannelBuffer* outputs, uint32_t unused, int32_t* framesProcessed,
                              const ProcessParams* params, ProcessState* state,
                              const float* const* gainTableRef) {
    (void)inputs;
    (void)channelCount;
    (void)outputs;
    (void)unused;
    (void)params;
    (void)state;
    (void)gainTableRef;
    *framesProcessed = frameCount;
}

int main(void) {
    ProcessState st;
    DSProcessFunction* entry = hostEntry;
    int32_t frames = 0;
    const size_t addressSize = sizeof(void*);
    st.mono.filterHistory[0] = 0.0f;
    st.stereo.outputPeak1 = kOutputCeiling;
    entry(0, 1, 7, 0, 0, &frames, 0, &st, 0);
    if (sizeof(ChannelBuffer) != 4 * 4 + addressSize || sizeof(ProcessParams) != 120 ||
        sizeof(ProcessState) != 92 || st.words[22] != kOutputCeiling || kMaxGainIndex != 1023 ||
        kSampleFormatInt16 != 3 || kSampleFormatFloat32 != 1 ||
        offsetof(ChannelBuffer, stride) != addressSize || frames != 7) {
        puts("records_in_c: layout differs from the interface");
        return 1;
    }
    puts("records_in_c: layouts as expected");
    return 0;
}
