// The plugins' GUI, drawn with NanoVG over OpenGL through the framework's UI toolkit, the same code on
// Linux (X11) and Windows. It shows what the de-esser does: a scrolling trace of the detection-band level
// against the threshold in force and of the reduction heard; the detection band, the split and the
// reduced signal's response on a frequency axis, from the design of the current controls (computed here,
// on the GUI thread); input, output and reduction meters; every control with its value and unit.
//
// Nothing lives only here: every control is a host parameter, and a change made here goes to the host as
// a parameter change inside a gesture (so automation records it); a change from the host arrives through
// parameterChanged(). The meters and the trace come from the instance's trace ring, which the audio
// thread fills without waiting for anyone; they are read on each idle call.
#include <DistrhoUI.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "deess_design.h"
#include "deess_plugin.h"
#include "ui/feed.h"
#include "ui/layout.h"

START_NAMESPACE_DISTRHO

using DGL_NAMESPACE::Color;

namespace {

namespace core = zd::plugin;
namespace lay = zd::ui::layout;

constexpr double kBaseWidth = DISTRHO_UI_DEFAULT_WIDTH, kBaseHeight = DISTRHO_UI_DEFAULT_HEIGHT;
// The trace's lengths the GUI offers, seconds; the history holds the longest.
constexpr double kTraceLengths[] = {5.0, 10.0, 20.0, 30.0};
constexpr size_t kHistoryPoints = 4096; // 30 s of 10 ms points, with room

// The trace's and meters' level axis, dBFS, and the reduction's, dB.
constexpr float kLevelTop = 6.0f, kLevelBottom = -72.0f;
constexpr float kReductionBottom = -24.0f;

const Color kBackground(22, 24, 28), kPanel(34, 37, 43), kGrid(58, 62, 70), kText(220, 224, 230),
    kDim(140, 146, 156), kDetector(250, 200, 60), kThreshold(90, 200, 250), kReduction(240, 80, 70),
    kLower(110, 150, 240), kUpper(110, 220, 140), kAccent(250, 150, 50);

float dbOf(float linear) { return linear > 1e-6f ? 20.0f * std::log10(linear) : -120.0f; }

} // namespace

class DeessUI : public UI {
public:
    DeessUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT, true), history_(kHistoryPoints) {
        loadSharedResources();
        for (uint32_t id = 0; id < core::kControlCount; ++id)
            controls_[id] = core::controlDescriptor(id).defaultValue;
        trace_ = zd::ui::traceOf(getPluginInstancePointer());
        if (trace_ != nullptr) trace_->skipToNow();
        redesign();
    }

protected:
    // ---- from the host ------------------------------------------------------------------------------

    void parameterChanged(uint32_t index, float value) override {
        for (uint32_t id = 0; id < core::kControlCount; ++id)
            if (zd::ui::parameterOfControl(id) == index) {
                controls_[id] = id == core::kEnabled ? (value > 0.5f ? 0.0f : 1.0f) : value;
                redesign();
                repaint();
                return;
            }
        if (index == zd::ui::parameterOfMeter(core::kCeilingMeter)) {
            ceiling_ = value;
            repaint();
        }
    }

    void programLoaded(uint32_t) override {}

    void sampleRateChanged(double) override { redesign(); }

    // The meters and the trace: every point the audio thread published since the last call.
    void uiIdle() override {
        if (trace_ == nullptr) return;
        core::TracePoint p;
        bool any = false;
        core::TracePoint frame;
        while (trace_->take(p)) {
            // The trace starts full width, as silence at the first point's threshold: it scrolls from
            // the first frame on, and stays still while nothing sounds.
            if (historyHead_ == 0) {
                core::TracePoint quiet;
                quiet.thresholdDb = p.thresholdDb;
                quiet.frames = p.frames;
                quiet.seconds = p.seconds;
                std::fill(history_.begin(), history_.end(), quiet);
                historyHead_ = kHistoryPoints;
            }
            history_[historyHead_ % kHistoryPoints] = p;
            ++historyHead_;
            if (!any)
                frame = p;
            else
                frame.fold(p);
            any = true;
        }
        // The meters show the frame's peaks at once and fall back slowly.
        constexpr float kFall = 1.5f; // dB per idle call (about 45 dB/s at 30 calls per second)
        if (any) {
            meterIn_ = std::max(meterIn_ - kFall, dbOf(frame.inputPeak));
            meterOut_ = std::max(meterOut_ - kFall, dbOf(frame.outputPeak));
            meterReduction_ = std::min(meterReduction_ + kFall, frame.reductionDb);
        }
        if (any || historyHead_ == 0) repaint();
    }

    // ---- drawing -------------------------------------------------------------------------------------

    void onNanoDisplay() override {
        const float w = logicalWidth(), h = logicalHeight();
        unit_ = static_cast<float>(std::min(w / kBaseWidth, h / kBaseHeight));
        fontFace(NANOVG_DEJAVU_SANS_TTF);

        beginPath();
        rect(0, 0, w, h);
        fillColor(kBackground);
        fill();

        fontSize(15 * unit_);
        fillColor(kText);
        textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
        text(10 * unit_, 0.03f * h, DISTRHO_PLUGIN_NAME, nullptr);

        drawTrace(box(lay::kTrace));
        drawResponse(box(lay::kResponse));
        drawMeters(box(lay::kMeters));
        for (uint32_t id = 0; id < core::kControlCount; ++id)
            drawControl(id, box(lay::cell(static_cast<int>(id))));
        drawTraceSwitch(box(lay::cell(static_cast<int>(core::kControlCount))));
    }

    // ---- the mouse ---------------------------------------------------------------------------------------

    bool onMouse(const MouseEvent& ev) override {
        if (ev.button != 1) return false;
        if (!ev.press) {
            if (dragging_ >= 0) editParameter(parameter(static_cast<uint32_t>(dragging_)), false);
            dragging_ = -1;
            return true;
        }
        // The mouse's positions are in the window's pixels.
        const double fx = ev.pos.getX() / getWidth(), fy = ev.pos.getY() / getHeight();
        const int cell = cellAt(fx, fy);
        if (cell < 0) return false;
        if (cell == static_cast<int>(core::kControlCount)) {
            traceLength_ = (traceLength_ + 1) % (sizeof kTraceLengths / sizeof kTraceLengths[0]);
            repaint();
            return true;
        }
        if (cell > static_cast<int>(core::kControlCount)) return false;
        const uint32_t id = static_cast<uint32_t>(cell);
        const core::ControlDescriptor& c = core::controlDescriptor(id);
        if (c.kind == core::ControlKind::Continuous) {
            dragging_ = cell;
            editParameter(parameter(id), true);
            setFromPosition(id, ev.pos.getX());
            return true;
        }
        // A switch flips, a choice steps to the next label.
        float next = c.minimum;
        if (c.kind == core::ControlKind::Toggle)
            next = controls_[id] >= 0.5f ? 0.0f : 1.0f;
        else
            next = controls_[id] + 1.0f > c.maximum ? c.minimum : std::floor(controls_[id] + 0.5f) + 1.0f;
        editParameter(parameter(id), true);
        send(id, next);
        editParameter(parameter(id), false);
        return true;
    }

    bool onMotion(const MotionEvent& ev) override {
        if (dragging_ < 0) return false;
        setFromPosition(static_cast<uint32_t>(dragging_), ev.pos.getX());
        return true;
    }

    // The wheel moves a slider by a hundredth of its travel.
    bool onScroll(const ScrollEvent& ev) override {
        const int cell = cellAt(ev.pos.getX() / getWidth(), ev.pos.getY() / getHeight());
        if (cell < 0 || cell >= static_cast<int>(core::kControlCount)) return false;
        const uint32_t id = static_cast<uint32_t>(cell);
        if (core::controlDescriptor(id).kind != core::ControlKind::Continuous) return false;
        const double t = travelOf(id, controls_[id]) + 0.01 * (ev.delta.getY() > 0 ? 1 : -1);
        editParameter(parameter(id), true);
        send(id, valueAt(id, std::clamp(t, 0.0, 1.0)));
        editParameter(parameter(id), false);
        return true;
    }

    void onResize(const ResizeEvent& ev) override {
        UI::onResize(ev);
        repaint();
    }

private:
    struct Rect {
        float x, y, w, h;
    };
    // The toolkit scales what is drawn by the host's scale factor (not the mouse's positions): the GUI
    // draws in units of the unscaled window.
    float logicalWidth() const { return static_cast<float>(getWidth() / getScaleFactor()); }
    float logicalHeight() const { return static_cast<float>(getHeight() / getScaleFactor()); }

    Rect box(const lay::Box& b) const {
        const float w = logicalWidth(), h = logicalHeight();
        return {static_cast<float>(b.x0 * w), static_cast<float>(b.y0 * h),
                static_cast<float>((b.x1 - b.x0) * w), static_cast<float>((b.y1 - b.y0) * h)};
    }
    static int cellAt(double fx, double fy) {
        const lay::Box& g = lay::kControls;
        if (fx < g.x0 || fx >= g.x1 || fy < g.y0 || fy >= g.y1) return -1;
        const int c = static_cast<int>((fx - g.x0) / (g.x1 - g.x0) * lay::kColumns);
        const int r = static_cast<int>((fy - g.y0) / (g.y1 - g.y0) * lay::kRows);
        return r * lay::kColumns + c;
    }

    static uint32_t parameter(uint32_t id) { return zd::ui::parameterOfControl(id); }

    // A control's value to the host: the parameter's value (bypass inverted), then our own copy, since the
    // framework does not echo a GUI's change back to it.
    void send(uint32_t id, float value) {
        setParameterValue(parameter(id), id == core::kEnabled ? (value >= 0.5f ? 0.0f : 1.0f) : value);
        controls_[id] = value;
        redesign();
        repaint();
    }

    // Slider travel 0..1 of a value, on a log scale where the control asks for one.
    static double travelOf(uint32_t id, float value) {
        const core::ControlDescriptor& c = core::controlDescriptor(id);
        const double v = std::clamp(static_cast<double>(value), static_cast<double>(c.minimum),
                                    static_cast<double>(c.maximum));
        if (c.logarithmic && c.minimum > 0.0f)
            return std::log(v / c.minimum) / std::log(static_cast<double>(c.maximum) / c.minimum);
        return (v - c.minimum) / (static_cast<double>(c.maximum) - c.minimum);
    }
    static float valueAt(uint32_t id, double t) {
        const core::ControlDescriptor& c = core::controlDescriptor(id);
        if (c.logarithmic && c.minimum > 0.0f)
            return static_cast<float>(c.minimum * std::pow(static_cast<double>(c.maximum) / c.minimum, t));
        return static_cast<float>(c.minimum + t * (static_cast<double>(c.maximum) - c.minimum));
    }
    void setFromPosition(uint32_t id, double x) {
        const Rect r = sliderOf(box(lay::cell(static_cast<int>(id))));
        const double sx = x / getScaleFactor();
        send(id, valueAt(id, std::clamp((sx - r.x) / r.w, 0.0, 1.0)));
    }
    Rect sliderOf(const Rect& cell) const {
        const float pad = 6 * unit_;
        return {cell.x + pad, cell.y + cell.h * 0.62f, cell.w - 2 * pad, cell.h * 0.2f};
    }

    // The design of the current controls, for the response and the derived split; and the rate.
    void redesign() {
        rate_ = getSampleRate() > 0 ? getSampleRate() : 48000.0;
        DeessSettings s;
        core::settingsFromControls(controls_, rate_, &s);
        const double ceiling = deess_range_ceiling_db(&s);
        if (s.rangeDb > ceiling) s.rangeDb = ceiling;
        designed_ = deess_design(&s, &design_, nullptr, 0) == DEESS_OK;
        settings_ = s;
    }

    // ---- the parts ------------------------------------------------------------------------------------

    void panel(const Rect& r) {
        beginPath();
        roundedRect(r.x, r.y, r.w, r.h, 4 * unit_);
        fillColor(kPanel);
        fill();
    }
    void label(float x, float y, const char* s, const Color& c, float size, int align) {
        fontSize(size * unit_);
        fillColor(c);
        textAlign(align);
        text(x, y, s, nullptr);
    }

    void drawTrace(const Rect& r) {
        panel(r);
        const double seconds = kTraceLengths[traceLength_];
        const float top = r.y + 18 * unit_, bottom = r.y + r.h - 4 * unit_;
        auto levelY = [&](float db) {
            const float t =
                (kLevelTop - std::clamp(db, kLevelBottom, kLevelTop)) / (kLevelTop - kLevelBottom);
            return top + t * (bottom - top);
        };
        auto reductionY = [&](float db) {
            return top + std::clamp(db / kReductionBottom, 0.0f, 1.0f) * (bottom - top);
        };
        // The grid: every 12 dB of level, every second of time.
        strokeColor(kGrid);
        strokeWidth(1);
        for (float db = 0; db >= kLevelBottom; db -= 12) {
            beginPath();
            moveTo(r.x, levelY(db));
            lineTo(r.x + r.w, levelY(db));
            stroke();
            char t[16];
            std::snprintf(t, sizeof t, "%.0f", db);
            label(r.x + 3 * unit_, levelY(db) - 2 * unit_, t, kDim, 10, ALIGN_LEFT | ALIGN_BOTTOM);
        }
        // The reduction's own axis, at the right: it hangs from the top.
        for (float db = -6; db >= kReductionBottom; db -= 6) {
            char t[16];
            std::snprintf(t, sizeof t, "%.0f", db);
            label(r.x + r.w - 3 * unit_, reductionY(db), t, Color(kReduction, kDim, 0.4f), 9,
                  ALIGN_RIGHT | ALIGN_MIDDLE);
        }
        const float pxPerSecond = static_cast<float>(r.w / seconds);
        for (int s = 1; s < static_cast<int>(seconds); ++s) {
            beginPath();
            moveTo(r.x + r.w - s * pxPerSecond, top);
            lineTo(r.x + r.w - s * pxPerSecond, bottom);
            stroke();
        }
        char title[64];
        std::snprintf(title, sizeof title, "Detection band vs threshold, reduction (last %.0f s)", seconds);
        label(r.x + 6 * unit_, r.y + 9 * unit_, title, kText, 11, ALIGN_LEFT | ALIGN_MIDDLE);

        // The points from the newest (at the right edge) back in time, inside the panel.
        save();
        scissor(r.x, top, r.w, bottom - top);
        const size_t available = std::min(historyHead_, kHistoryPoints);
        auto walk = [&](auto&& visit) {
            double t = 0.0;
            for (size_t k = 0; k < available && t <= seconds; ++k) {
                const core::TracePoint& p = history_[(historyHead_ - 1 - k) % kHistoryPoints];
                const float x = r.x + r.w - static_cast<float>(t) * pxPerSecond;
                visit(x, p, k == 0);
                t += p.seconds;
            }
        };
        // The reduction hangs from the top, filled.
        if (available > 0) {
            beginPath();
            moveTo(r.x + r.w, top);
            float last = r.x + r.w;
            walk([&](float x, const core::TracePoint& p, bool) {
                lineTo(x, reductionY(p.reductionDb));
                last = x;
            });
            lineTo(last, top);
            closePath();
            fillColor(Color(kReduction, Color(0, 0, 0, 0.0f), 0.45f));
            fill();
        }
        auto curve = [&](const Color& c, float width, auto&& value) {
            beginPath();
            walk([&](float x, const core::TracePoint& p, bool first) {
                if (first)
                    moveTo(x, levelY(value(p)));
                else
                    lineTo(x, levelY(value(p)));
            });
            strokeColor(c);
            strokeWidth(width * unit_);
            stroke();
        };
        if (available > 0) {
            curve(kThreshold, 1.5f, [](const core::TracePoint& p) { return p.thresholdDb; });
            curve(kDetector, 1.5f, [](const core::TracePoint& p) { return p.detectorDb; });
        }
        restore();
        // The legend.
        const float ly = r.y + 9 * unit_;
        float lx = r.x + r.w - 6 * unit_;
        const struct {
            const char* name;
            Color color;
        } legend[] = {{"reduction", kReduction}, {"threshold", kThreshold}, {"band level", kDetector}};
        for (const auto& l : legend) {
            fontSize(10 * unit_);
            DGL_NAMESPACE::Rectangle<float> bounds;
            textBounds(0, 0, l.name, nullptr, bounds);
            lx -= bounds.getWidth();
            label(lx, ly, l.name, l.color, 10, ALIGN_LEFT | ALIGN_MIDDLE);
            lx -= 12 * unit_;
        }
    }

    void drawResponse(const Rect& r) {
        panel(r);
        label(r.x + 6 * unit_, r.y + 9 * unit_, "Bands", kText, 11, ALIGN_LEFT | ALIGN_MIDDLE);
        if (!designed_) return;
        const float top = r.y + 18 * unit_, bottom = r.y + r.h - 14 * unit_;
        const double fLow = 20.0, fHigh = std::min(20000.0, rate_ * 0.5);
        auto xOf = [&](double f) {
            return r.x + static_cast<float>(std::log(f / fLow) / std::log(fHigh / fLow)) * r.w;
        };
        constexpr float kTop = 6.0f, kBottom = -42.0f;
        auto yOf = [&](double db) {
            const double t =
                (kTop - std::clamp(db, static_cast<double>(kBottom), static_cast<double>(kTop))) /
                (kTop - kBottom);
            return top + static_cast<float>(t) * (bottom - top);
        };
        strokeColor(kGrid);
        strokeWidth(1);
        for (double f : {100.0, 1000.0, 10000.0}) {
            if (f >= fHigh) continue;
            beginPath();
            moveTo(xOf(f), top);
            lineTo(xOf(f), bottom);
            stroke();
            label(xOf(f), bottom + 2 * unit_, f >= 1000.0 ? (f >= 10000.0 ? "10k" : "1k") : "100", kDim, 9,
                  ALIGN_CENTER | ALIGN_TOP);
        }
        for (float db = 0; db >= kBottom; db -= 12) {
            beginPath();
            moveTo(r.x, yOf(db));
            lineTo(r.x + r.w, yOf(db));
            stroke();
        }
        // The responses on the unit circle: the detection filter's four sections (their halved
        // coefficients doubled, as the engine doubles them), the split's two bands, and the signal with
        // the reduction now heard applied to the upper band (or all of it, wide).
        const ProcessParams& pp = design_.params;
        const double s = pp.splitCoefficient;
        const bool wide = settings_.mode == DEESS_MODE_WIDE;
        const double g = std::pow(10.0, std::min(0.0f, meterReduction_) / 20.0);
        constexpr int kSteps = 160;
        float detect[kSteps + 1], lower[kSteps + 1], upper[kSteps + 1], heard[kSteps + 1];
        for (int i = 0; i <= kSteps; ++i) {
            const double f = fLow * std::pow(fHigh / fLow, static_cast<double>(i) / kSteps);
            const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate_); // z^-1
            std::complex<double> hd = 1.0;
            for (const FilterSection& fs : pp.detectFilter) {
                const double b0 = fs.b0, b1 = fs.b1, b2 = fs.b2, a1 = fs.a1, a2 = fs.a2;
                const std::complex<double> num = 2.0 * (b0 + b1 * z1 + b2 * z1 * z1);
                const std::complex<double> den = 1.0 + 2.0 * (a1 * z1 + a2 * z1 * z1);
                hd *= num / den;
            }
            const std::complex<double> a = (s + z1) / (1.0 + s * z1);
            const std::complex<double> lo = (1.0 + a) / 2.0, up = (1.0 - a) / 2.0;
            auto db = [](std::complex<double> v) {
                return static_cast<float>(20.0 * std::log10(std::max(std::abs(v), 1e-9)));
            };
            detect[i] = db(hd);
            lower[i] = db(lo);
            upper[i] = db(up);
            heard[i] = wide ? db(std::complex<double>(g)) : db(lo + g * up);
        }
        auto plot = [&](const float* v, const Color& c, float width) {
            beginPath();
            for (int i = 0; i <= kSteps; ++i) {
                const double f = fLow * std::pow(fHigh / fLow, static_cast<double>(i) / kSteps);
                if (i == 0)
                    moveTo(xOf(f), yOf(v[i]));
                else
                    lineTo(xOf(f), yOf(v[i]));
            }
            strokeColor(c);
            strokeWidth(width * unit_);
            stroke();
        };
        if (!wide) {
            plot(lower, kLower, 1.0f);
            plot(upper, kUpper, 1.0f);
        }
        plot(detect, kDetector, 1.5f);
        plot(heard, kReduction, 2.0f);
        // The sibilant frequency and the split.
        auto marker = [&](double f, const Color& c) {
            if (f <= fLow || f >= fHigh) return;
            beginPath();
            moveTo(xOf(f), top);
            lineTo(xOf(f), bottom);
            strokeColor(c);
            strokeWidth(1);
            stroke();
        };
        marker(settings_.frequency, kDetector);
        if (!wide) marker(design_.splitFrequency, kUpper);
        char t[48];
        if (wide)
            std::snprintf(t, sizeof t, "wide");
        else
            std::snprintf(t, sizeof t, "split %.0f Hz", design_.splitFrequency);
        label(r.x + r.w - 6 * unit_, r.y + 9 * unit_, t, kUpper, 10, ALIGN_RIGHT | ALIGN_MIDDLE);
    }

    void drawMeters(const Rect& r) {
        panel(r);
        const float top = r.y + 18 * unit_, bottom = r.y + r.h - 16 * unit_;
        const float bw = r.w / 3.0f;
        const struct {
            const char* name;
            float value; // dB
            bool reduction;
        } meters[] = {{"In", meterIn_, false}, {"Out", meterOut_, false}, {"GR", meterReduction_, true}};
        for (int i = 0; i < 3; ++i) {
            const float x = r.x + i * bw + bw * 0.22f, w = bw * 0.56f;
            label(x + w / 2, r.y + 9 * unit_, meters[i].name, kText, 10, ALIGN_CENTER | ALIGN_MIDDLE);
            beginPath();
            rect(x, top, w, bottom - top);
            fillColor(kBackground);
            fill();
            float y0, y1;
            if (meters[i].reduction) {
                y0 = top;
                y1 = top + std::clamp(meters[i].value / kReductionBottom, 0.0f, 1.0f) * (bottom - top);
            } else {
                const float t = (kLevelTop - std::clamp(meters[i].value, kLevelBottom, kLevelTop)) /
                                (kLevelTop - kLevelBottom);
                y0 = top + t * (bottom - top);
                y1 = bottom;
            }
            if (y1 > y0) {
                beginPath();
                rect(x, y0, w, y1 - y0);
                fillColor(meters[i].reduction ? kReduction : meters[i].value > 0.0f ? kAccent : kUpper);
                fill();
            }
            char t[16];
            if (!meters[i].reduction && meters[i].value <= kLevelBottom)
                std::snprintf(t, sizeof t, "-inf");
            else
                std::snprintf(t, sizeof t, "%.1f", meters[i].value);
            label(x + w / 2, bottom + 8 * unit_, t, kDim, 9, ALIGN_CENTER | ALIGN_MIDDLE);
        }
    }

    // The value as a user reads it: the choice's label, on/off, or the number with its unit.
    void valueText(uint32_t id, char* out, size_t size) const {
        const core::ControlDescriptor& c = core::controlDescriptor(id);
        const float v = controls_[id];
        if (c.kind == core::ControlKind::Choice && c.labels != nullptr) {
            const int n = static_cast<int>(std::floor(v + 0.5f) - c.minimum);
            int count = 0;
            while (c.labels[count] != nullptr)
                ++count;
            std::snprintf(out, size, "%s", c.labels[std::clamp(n, 0, count - 1)]);
            return;
        }
        if (c.kind == core::ControlKind::Toggle) {
            std::snprintf(out, size, "%s", v >= 0.5f ? "on" : "off");
            return;
        }
        if (id == core::kSplit && v <= 0.0f) {
            std::snprintf(out, size, "auto (%.0f Hz)", design_.splitFrequency);
            return;
        }
        const double a = std::fabs(v);
        const int decimals = a >= 1000 ? 0 : a >= 100 ? 1 : 2;
        std::snprintf(out, size, "%.*f%s%s", decimals, static_cast<double>(v), c.unit[0] ? " " : "", c.unit);
    }

    void drawControl(uint32_t id, const Rect& cell) {
        const float pad = 3 * unit_;
        const Rect r = {cell.x + pad, cell.y + pad, cell.w - 2 * pad, cell.h - 2 * pad};
        const core::ControlDescriptor& c = core::controlDescriptor(id);
        // The bypass shows as the hosts show it: on when the plugin does not process.
        const bool toggle = c.kind == core::ControlKind::Toggle;
        const bool on = id == core::kEnabled ? controls_[id] < 0.5f : controls_[id] >= 0.5f;
        beginPath();
        roundedRect(r.x, r.y, r.w, r.h, 4 * unit_);
        fillColor(toggle && on ? Color(70, 60, 40) : kPanel);
        fill();
        const char* name = id == core::kEnabled ? "Bypass" : c.name;
        label(r.x + 6 * unit_, r.y + r.h * 0.3f, name, kDim, 11, ALIGN_LEFT | ALIGN_MIDDLE);
        char value[48];
        if (id == core::kEnabled)
            std::snprintf(value, sizeof value, "%s", on ? "on" : "off");
        else
            valueText(id, value, sizeof value);
        label(r.x + r.w - 6 * unit_, r.y + r.h * 0.3f, value, toggle && on ? kAccent : kText, 12,
              ALIGN_RIGHT | ALIGN_MIDDLE);
        if (c.kind != core::ControlKind::Continuous) return;
        const Rect s = sliderOf(cell);
        beginPath();
        roundedRect(s.x, s.y, s.w, s.h, s.h / 2);
        fillColor(kBackground);
        fill();
        const float t = static_cast<float>(travelOf(id, controls_[id]));
        beginPath();
        roundedRect(s.x, s.y, std::max(s.h, t * s.w), s.h, s.h / 2);
        fillColor(kThreshold);
        fill();
        // The range ceiling: where the other controls cap the range, and a note when the range is held.
        if (id == core::kRange && ceiling_ < c.maximum) {
            const float x = s.x + static_cast<float>(travelOf(id, ceiling_)) * s.w;
            beginPath();
            moveTo(x, s.y - 3 * unit_);
            lineTo(x, s.y + s.h + 3 * unit_);
            strokeColor(kAccent);
            strokeWidth(2 * unit_);
            stroke();
            if (controls_[id] > ceiling_) {
                char t2[40];
                std::snprintf(t2, sizeof t2, "held to %.1f dB", static_cast<double>(ceiling_));
                label(r.x + r.w - 6 * unit_, r.y + r.h * 0.92f, t2, kAccent, 9, ALIGN_RIGHT | ALIGN_BOTTOM);
            }
        }
    }

    void drawTraceSwitch(const Rect& cell) {
        const float pad = 3 * unit_;
        beginPath();
        roundedRect(cell.x + pad, cell.y + pad, cell.w - 2 * pad, cell.h - 2 * pad, 4 * unit_);
        fillColor(kPanel);
        fill();
        label(cell.x + 9 * unit_, cell.y + cell.h * 0.35f, "Trace length", kDim, 11,
              ALIGN_LEFT | ALIGN_MIDDLE);
        char t[16];
        std::snprintf(t, sizeof t, "%.0f s", kTraceLengths[traceLength_]);
        label(cell.x + cell.w - 9 * unit_, cell.y + cell.h * 0.35f, t, kText, 12, ALIGN_RIGHT | ALIGN_MIDDLE);
    }

    zd::plugin::TraceRing* trace_ = nullptr;
    std::vector<core::TracePoint> history_;
    size_t historyHead_ = 0;
    float controls_[core::kControlCount];
    float ceiling_ = 40.0f;
    float meterIn_ = -120.0f, meterOut_ = -120.0f, meterReduction_ = 0.0f;
    DeessSettings settings_{};
    DeessDesign design_{};
    bool designed_ = false;
    double rate_ = 48000.0;
    float unit_ = 1.0f;
    int dragging_ = -1;
    size_t traceLength_ = 0;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DeessUI)
};

UI* createUI() { return new DeessUI(); }

END_NAMESPACE_DISTRHO
