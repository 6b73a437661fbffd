// The progress line for a terminal of a given width: the bar, the files, the rate and the time left,
// never reaching the last column (where a terminal would wrap it onto a new line).
#pragma once

#include <cstddef>
#include <string>

namespace deess {

struct ProgressFigures {
    long long doneMicros = 0, totalMicros = 0; // audio processed and to process, in microseconds
    bool totalKnown = true;                    // false when some input's length is unknown (a pipe)
    size_t filesDone = 0, files = 0;
    double elapsed = 0; // seconds
};

std::string progressLine(const ProgressFigures& figures, int columns);

} // namespace deess
