// The click guard's measurement on a thread of its own, ahead of the stream (deess's reader): in a file of
// its own so that a host that never measures ahead (the plugins) links none of it, nor the containers it
// fills.
#include "stream.h"

#include <algorithm>

namespace deess {

ClickLookahead::ClickLookahead(int channels, const StreamPath& path)
    : channels_(channels == 2 ? 2 : 1),
      detectors_(channels_ == 2 && path.stereo == DEESS_STEREO_UNLINKED ? 2 : 1), design_(path.design) {
    deess_clicks_init(&clicks_[0]);
    deess_clicks_init(&clicks_[1]);
}

// Cut at the settle points as Stream::run cuts, measuring what Stream::step measures, in its order.
template <typename Sample>
void ClickLookahead::run(const Sample* samples, int frames, std::vector<double>& peaks) {
    int done = 0;
    while (done < frames) {
        const int32_t count = std::min<int32_t>(frames - done, DEESS_SETTLE_FRAMES - position_);
        const Sample* at = samples + static_cast<ptrdiff_t>(done) * channels_;
        if constexpr (sizeof(Sample) == 4) {
            for (int32_t k = 0; k < count * channels_; ++k)
                held_[k] = heldSample(at[k]);
            at = held_;
        }
        for (int d = 0; d < detectors_; ++d) {
            const Sample* second = detectors_ == 1 && channels_ == 2 ? at + 1 : nullptr;
            if constexpr (sizeof(Sample) == 2)
                deess_clicks_measure_int16(design_, &clicks_[d], at + d, second, channels_, count);
            else
                deess_clicks_measure(design_, &clicks_[d], at + d, second, channels_, count);
        }
        if (position_ == 0)
            for (int d = 0; d < detectors_; ++d) {
                double real = 0.0, clean = 0.0;
                deess_clicks_close(&clicks_[d], &real, &clean);
                peaks.push_back(real);
                peaks.push_back(clean);
            }
        position_ += count;
        if (position_ == DEESS_SETTLE_FRAMES) position_ = 0;
        done += count;
    }
}

void ClickLookahead::measure(const int16_t* samples, int frames, std::vector<double>& peaks) {
    run(samples, frames, peaks);
}

void ClickLookahead::measure(const float* samples, int frames, std::vector<double>& peaks) {
    run(samples, frames, peaks);
}

} // namespace deess
