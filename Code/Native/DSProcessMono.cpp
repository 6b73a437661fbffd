// DSprocMono: one channel, or two channels summed to one mono signal whose result goes to both outputs.
// Uses the mono layout of ProcessState in every mode; never allocates, locks or touches MXCSR outside
// the call's own mode scope.
#include "DSEntry.h"
#include "DSMonoBlock.h"

namespace {

using namespace ds;

// A four-character code of zero that nothing reads.
[[maybe_unused]] constexpr uint32_t kZeroFourCC = 0;

const MemberProbe GDAZChecker;

} // namespace

static_assert(std::is_same_v<decltype(DSprocMono), DSProcessFunction>);

void DSprocMono(const ChannelBuffer* inputs, int32_t channelCount, int32_t frameCount,
                const ChannelBuffer* outputs, uint32_t, int32_t* framesProcessed, const ProcessParams* params,
                ProcessState* state, const float* const* gainTableRef) {
    runCall(GDAZChecker, inputs, frameCount, framesProcessed, params, gainTableRef,
            [&](bool int16, const WorkingCoefficients& c) {
                // The summed paths add the first section's terms in the other order.
                constexpr auto one = Section1Order::CurrentFirst;
                constexpr auto two = Section1Order::PreviousFirst;
                const bool twoChannels = channelCount != 1;
                if (int16) {
                    if (twoChannels)
                        processMono<int16_t, true, two>(inputs, outputs, frameCount, c, state);
                    else
                        processMono<int16_t, false, one>(inputs, outputs, frameCount, c, state);
                } else {
                    if (twoChannels)
                        processMono<float, true, two>(inputs, outputs, frameCount, c, state);
                    else
                        processMono<float, false, one>(inputs, outputs, frameCount, c, state);
                }
            });
}
