// Where the GUI draws what, as fractions of its window, so that the tests that look at screenshots find
// the same regions the GUI draws. Controls sit in a grid of kColumns by kRows cells in the core's
// control order; the cell after the last control holds the trace-length switch.
#pragma once

namespace zd::ui::layout {

struct Box {
    double x0, y0, x1, y1; // fractions of the window's width and height
};

constexpr Box kTrace = {0.010, 0.060, 0.575, 0.470};
constexpr Box kResponse = {0.585, 0.060, 0.880, 0.470};
constexpr Box kMeters = {0.890, 0.060, 0.990, 0.470};
constexpr Box kControls = {0.010, 0.490, 0.990, 0.990};
constexpr int kColumns = 4, kRows = 5;

// Cell i of the control grid.
constexpr Box cell(int i) {
    const double w = (kControls.x1 - kControls.x0) / kColumns, h = (kControls.y1 - kControls.y0) / kRows;
    const int c = i % kColumns, r = i / kColumns;
    return {kControls.x0 + c * w, kControls.y0 + r * h, kControls.x0 + (c + 1) * w,
            kControls.y0 + (r + 1) * h};
}

} // namespace zd::ui::layout
