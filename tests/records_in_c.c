/* The records header must serve a host written in C: compiled here as strict C11, it also checks from C
 * that the layouts match the interface. */
#include <stdio.h>

#include "DSRecords.h"

int main(void) {
    ProcessState st;
    st.mono.filterHistory[0] = 0.0f;
    st.stereo.outputPeak1 = kOutputCeiling;
    DSProcessFunction* entry = 0;
    (void)entry;
    /* The descriptor holds one address: five words on 32-bit x86, 24 bytes on x86-64. */
    if (sizeof(ChannelBuffer) != (sizeof(void*) == 4 ? 20 : 24) || sizeof(ProcessParams) != 120 ||
        sizeof(ProcessState) != 92 || st.words[22] != kOutputCeiling || kMaxGainIndex != 1023 || kSampleFormatInt16 != 3 ||
        kSampleFormatFloat32 != 1) {
        puts("records_in_c: layout differs from the interface");
        return 1;
    }
    puts("records_in_c: layouts as expected");
    return 0;
}
