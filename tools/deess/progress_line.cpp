// The progress line's text, apart from the terminal it is drawn on, so that its width can be checked for
// any terminal without one.
#include "progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace deess {
namespace {

std::string clock(double seconds) {
    const long long s = std::llround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

std::string progressLine(const ProgressFigures& p, int columns) {
    const double rate = p.elapsed > 0 ? p.doneMicros * 1e-6 / p.elapsed : 0.0;
    const bool known = p.totalKnown && p.totalMicros > 0;
    char text[160];
    std::snprintf(text, sizeof text, "%zu/%zu files  %.0fx real time", p.filesDone, p.files, rate);
    std::string tail = text;
    if (known && rate > 0) tail += ", " + clock((p.totalMicros - p.doneMicros) * 1e-6 / rate) + " left";
    // The line never reaches the last column, where a terminal would wrap it: the bar narrows first,
    // down to 10 marks, then goes (the share stays), and what still does not fit is cut.
    const int room = columns - 1;
    std::string line;
    if (known) {
        const double share = std::min(1.0, static_cast<double>(p.doneMicros) / p.totalMicros);
        std::snprintf(text, sizeof text, "%3.0f %%  ", 100.0 * share);
        const std::string percent = text;
        const int width = std::min(30, room - 3 - static_cast<int>(percent.size() + tail.size()));
        if (width >= 10) {
            const int filled = static_cast<int>(share * width);
            line = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
        }
        line += percent;
    }
    line += tail;
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<size_t>(std::max(room, 0)));
    return line;
}

} // namespace deess
