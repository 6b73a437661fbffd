// The per-sample chain shared by both entry points: coefficient preparation once per call, then per frame
// the detection filter, level detector, gain lookup, smoothers, band split and output stage.
// Allocates nothing and keeps no state of its own; every rounding point and order of addition is fixed.
//
// It is held in four headers by concern, which this one brings together:
//   DSPrecision.h  the numeric types by profile, every rounding to single precision, the conversions
//   DSStages.h     the stages in scalar form, and the list of stages (Stage)
//   DSLanes.h      the SSE2 lane forms of the stages that have them
//   DSSchedule.h   how the frame loops overlap the frames' stages
// and here, once, the member's profile picks the forms the frame loops use.
#pragma once

#include "DSLanes.h"
#include "DSPrecision.h"
#include "DSSchedule.h"
#include "DSStages.h"

namespace ds {

#if ZD_PROFILE == ZD_PROFILE_SSE2
using SmootherPair = lanes::SmootherPair;
template <Section1Order kOrder> using SectionLanes = lanes::SectionLanes<kOrder>;
using SplitPair = lanes::SplitPair;
using OutputPair = lanes::OutputPair;
// The lanes run section k + 1 on frame t - k.
static_assert(lagOf(Stage::Section1) == 0 && lagOf(Stage::Section2) == 1 && lagOf(Stage::Section3) == 2 &&
              lagOf(Stage::Section4) == 3);
#else
using SmootherPair = scalar::SmootherPair;
template <Section1Order> using SectionLanes = scalar::NoLanes;
using SplitPair = scalar::SplitPair;
using OutputPair = scalar::OutputPair;
#endif

template <Section1Order kOrder> using Detector = DetectorOf<kOrder, SmootherPair, SectionLanes<kOrder>>;

} // namespace ds
