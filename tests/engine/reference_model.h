// Plain model of the de-esser chain, the oracle of the engine tests: double arithmetic with every single-
// precision rounding made explicit, written apart from the engine sources. It shares no code with them and
// must stay free of undefined behaviour (out-of-range conversions are range-checked, samples go by memcpy).
// Built a second time, with REFERENCE_HELD_PRECISION=1 and x87 arithmetic, as the model of the members that
// hold precision; the interface below is the same.
#pragma once

#include <cstdint>

#include "DSRecords.h"

namespace reference {

enum class EntryPoint { Mono, Stereo };

// Which of the two orders the first detection section adds its feed-forward terms in.
enum class Section1Order {
    SampleFirst,   // (G*B12)*x[n-2] + bias + (G*B10)*x[n] + (G*B11)*x[n-1] ...
    PreviousFirst, // (G*B12)*x[n-2] + bias + (G*B11)*x[n-1] + (G*B10)*x[n] ...
};

// The order a path uses, by entry point, channel count and sample format.
Section1Order section1Order(EntryPoint entry, bool twoChannels, int32_t format);

// One call of the given entry point, on the same records and with the same nine arguments; `bias` says
// whether kDenormalBias is added at its points (members without it leave each addition out).
void process(EntryPoint entry, bool bias, const ChannelBuffer* inputs, int32_t channelCount,
             int32_t frameCount, const ChannelBuffer* outputs, uint32_t unused, int32_t* framesProcessed,
             const ProcessParams* params, ProcessState* state, const float* const* gainTableRef);

// The model bound to an entry point and a bias setting, in the shape of an exported entry point.
DSProcessFunction* entryFunction(EntryPoint entry, bool bias);

// Pieces with a value of their own to the tests.
float single(double v);            // rounds to single precision, to nearest
int32_t truncateToInt32(double v); // toward zero; NaN and out-of-range values give INT32_MIN
float fromInt16(int16_t sample);   // the 16-bit input conversion
int16_t toInt16(float o);          // the 16-bit output conversion of a clipped value

} // namespace reference
