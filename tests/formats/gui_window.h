// What the tests' GUI hosts share: an X11 window of the host's own as the GUI's parent, screenshots of
// it and their comparison by region (fractions of the window, as formats/ui/layout.h gives them).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/layout.h"

namespace gui_test {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

struct Window {
    Display* display = nullptr;
    ::Window window = 0;
    uint32_t width = 0, height = 0;
};

inline Window openWindow(uint32_t width, uint32_t height) {
    Window w;
    w.display = XOpenDisplay(nullptr);
    if (w.display == nullptr) fail("no X display (run under Xvfb)");
    w.width = width;
    w.height = height;
    w.window = XCreateSimpleWindow(w.display, DefaultRootWindow(w.display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(w.display, w.window);
    XSync(w.display, False);
    return w;
}

inline void closeWindow(Window& w) {
    XDestroyWindow(w.display, w.window);
    XCloseDisplay(w.display);
}

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline Image grab(const Window& w) {
    XSync(w.display, False);
    XImage* x = XGetImage(w.display, w.window, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
    if (x == nullptr) fail("cannot read the window");
    Image im;
    im.width = w.width;
    im.height = w.height;
    im.rgb.resize(size_t{w.width} * w.height * 3);
    for (uint32_t y = 0; y < w.height; ++y)
        for (uint32_t xx = 0; xx < w.width; ++xx) {
            const unsigned long px = XGetPixel(x, static_cast<int>(xx), static_cast<int>(y));
            uint8_t* o = &im.rgb[(size_t{y} * w.width + xx) * 3];
            o[0] = static_cast<uint8_t>((px >> 16) & 0xff);
            o[1] = static_cast<uint8_t>((px >> 8) & 0xff);
            o[2] = static_cast<uint8_t>(px & 0xff);
        }
    XDestroyImage(x);
    return im;
}

inline void writePpm(const Image& im, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write " + path);
    std::fprintf(f, "P6\n%u %u\n255\n", im.width, im.height);
    std::fwrite(im.rgb.data(), 1, im.rgb.size(), f);
    std::fclose(f);
}

// The share of pixels in a region (fractions of the window) that differ between two pictures, and how
// many distinct colours the region of one holds (a drawn region holds more than a couple).
inline double changed(const Image& a, const Image& b, const zd::ui::layout::Box& r) {
    long differ = 0, total = 0;
    for (uint32_t y = static_cast<uint32_t>(r.y0 * a.height); y < static_cast<uint32_t>(r.y1 * a.height); ++y)
        for (uint32_t x = static_cast<uint32_t>(r.x0 * a.width); x < static_cast<uint32_t>(r.x1 * a.width);
             ++x) {
            const size_t i = (size_t{y} * a.width + x) * 3;
            ++total;
            if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0) ++differ;
        }
    return total > 0 ? static_cast<double>(differ) / total : 0.0;
}
inline size_t colours(const Image& a, const zd::ui::layout::Box& r) {
    std::vector<uint32_t> seen;
    for (uint32_t y = static_cast<uint32_t>(r.y0 * a.height); y < static_cast<uint32_t>(r.y1 * a.height); ++y)
        for (uint32_t x = static_cast<uint32_t>(r.x0 * a.width); x < static_cast<uint32_t>(r.x1 * a.width);
             ++x) {
            const uint8_t* p = &a.rgb[(size_t{y} * a.width + x) * 3];
            const uint32_t c = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() > 64) return seen.size();
        }
    return seen.size();
}

inline zd::ui::layout::Box inner(const zd::ui::layout::Box& b) {
    // The cell without its rounded border, which antialiasing may touch from a neighbour.
    const double dx = (b.x1 - b.x0) * 0.06, dy = (b.y1 - b.y0) * 0.1;
    return {b.x0 + dx, b.y0 + dy, b.x1 - dx, b.y1 - dy};
}

} // namespace gui_test
