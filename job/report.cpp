// Text output is built with snprintf in the C locale's format (the tool never calls setlocale), so
// numbers keep a decimal point whatever the user's locale.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "settings_record.h"
#include "version.h"

namespace deess {

// Walks the text once: at each position it either copies one whole valid sequence or writes U+FFFD
// for one byte. The replacement is three bytes long, so the result can be longer than the input.
// jsonString and xmlText call it for the text, nameMembers only for the flag.
std::string validUtf8(const std::string& text, bool* changed) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    bool any = false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The length the lead byte announces and the range its first continuation byte may take, which
        // rules out overlong forms, surrogates and code points past U+10FFFF.
        size_t length = 0;
        // These limits hold for the second byte alone. The lead E0, for instance, raises the lower
        // limit to A0, because E0 80 to E0 9F would spell a code point that fits in two bytes.
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c == 0xE0)
            length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            length = 3;
        else if (c == 0xED)
            length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            length = 3;
        else if (c == 0xF0)
            length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            length = 4;
        else if (c == 0xF4)
            length = 4, high = 0x8F;
        // A length still at 0 means the byte cannot start a sequence (80 to C1, F5 to FF). The
        // bound against n also keeps the loop below from reading past the end when the text stops
        // inside a sequence.
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            valid = s[i + k] >= lo && s[i + k] <= hi;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // Just this one byte is given up, and the next is tried as a lead byte of its own. E2
            // 82 41 therefore becomes two replacements and then "A", so an ASCII character after a
            // broken sequence is kept.
            out += kReplacement;
            any = true;
            ++i;
        }
    }
    if (changed) *changed = any;
    return out;
}

namespace {

// The attribute has the compiler check the arguments against fmt wherever fmt is a literal.
// Callers that pass fmt on as a variable must match it to the argument themselves.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a string of exactly that
// size, so no line is cut at a fixed buffer's length. If measuring fails, the result is empty.
std::string format(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    // The copy has to be taken before the first vsnprintf, which uses args up; the second pass
    // needs a list that still stands at the first argument.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size is one more than the string's because vsnprintf also writes a terminating zero,
    // which lands on the terminator std::string already keeps there.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// The level of pure silence is minus infinity in dB, which printf would show as "-inf"; a value
// that is not finite gets the word instead.
std::string dbText(double db) { return std::isfinite(db) ? format("%.1f dBFS", db) : "silent"; }

// JSON has no way to write infinity or NaN, so both become null. A tiny negative value such as
// -0.0004 would print as "-0.000" in the default format and loses its sign here.
std::string jsonNumber(double v, const char* fmt = "%.3f") {
    if (!std::isfinite(v)) return "null";
    const std::string text = format(fmt, v);
    return text == "-0.000" ? "0.000" : text;
}

// Returns the text with its quotes, ready to stand as a JSON value. Bytes of multi-byte characters
// pass through unescaped, which is valid because validUtf8 has run first.
std::string jsonString(const std::string& text) {
    const std::string s = validUtf8(text);
    std::string out = "\"";
    // The type must be unsigned: where char is signed, bytes from 0x80 up would be negative and
    // fall into the control character branch below.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += format("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Escapes what element text needs. Quotes are left as they are, so the result does not suit an
// attribute value.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : validUtf8(text)) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Being negative, it also serves as a divisor: db / kFloorDb runs from 0 at full scale to 1 at the
// bottom of the panel.
constexpr double kFloorDb = -80.0; // the level panel's bottom; silence is drawn there

// Time ticks for a duration: the smallest step from a 1-2-5 series (and the clock's 15 and 30) that keeps
// between 4 and 20 labels, none closer to the next than its own width.
struct TimeAxis {
    // In seconds, whichever unit the labels use.
    double step = 1;
    int decimals = 0; // seconds labels only
    enum { Seconds, MinutesSeconds, HoursMinutes } unit = Seconds;

    // The two clock forms round to whole seconds, and hours and minutes then drop the seconds: 95
    // s reads "1:35", 3750 s reads "1:02". timeAxis skips steps too fine for the form, which would
    // repeat labels.
    std::string label(double t) const {
        const long long whole = std::llround(t);
        switch (unit) {
        case MinutesSeconds:
            return format("%lld:%02lld", whole / 60, whole % 60);
        case HoursMinutes:
            return format("%lld:%02lld", whole / 3600, whole / 60 % 60);
        default:
            return format("%.*f", decimals, t);
        }
    }
    const char* title() const {
        return unit == HoursMinutes ? "time (h:min)" : unit == MinutesSeconds ? "time (min:s)" : "time (s)";
    }
};

constexpr double kCharWidth = 7.2; // of the 12-pixel sans-serif labels, generously
constexpr double kLabelGap = 10;

// Tries the steps from the finest up and stops at the first whose labels are few enough and fit
// side by side. For 90 s over 820 pixels, a step of 2 would need 46 labels; 5 needs 19, spaced
// 45.6 pixels apart against the 38.8 that "1:30" and its gap take, so 5 is chosen. If no step
// fits, the coarsest stays in force.
TimeAxis timeAxis(double seconds, double plotWidth) {
    static const double steps[] = {1e-4, 2e-4, 5e-4, 1e-3, 2e-3,  5e-3,  0.01,  0.02,  0.05,   0.1,   0.2,
                                   0.5,  1,    2,    5,    10,    15,    30,    60,    120,    300,   600,
                                   900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
    TimeAxis axis;
    axis.unit = seconds >= 3600 ? TimeAxis::HoursMinutes
                : seconds >= 60 ? TimeAxis::MinutesSeconds
                                : TimeAxis::Seconds;
    for (double step : steps) {
        axis.step = step;
        // The decimals needed to write the step exactly: 0.05 has -log10 of 1.3, hence 2. The
        // small subtraction keeps a rounding error on powers of ten, such as 0.1, from adding a
        // digit.
        axis.decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        if (axis.unit == TimeAxis::HoursMinutes && step < 60) continue;
        if (axis.unit == TimeAxis::MinutesSeconds && step < 1) continue;
        // One more than the number of steps, for the tick at 0. The tolerance counts the last tick
        // when the duration is a multiple of the step but the quotient lands just under the whole
        // number.
        const double labels = std::floor(seconds / step + 1e-9) + 1;
        // The last tick's label stands for all of them, since labels do not get shorter as time
        // grows.
        const double widest =
            kCharWidth * static_cast<double>(axis.label(std::floor(seconds / step) * step).size());
        if (labels <= 20 && plotWidth * step / seconds >= widest + kLabelGap) break;
    }
    return axis;
}

// One pixel column's range: the quietest and the loudest level, the least and the deepest reduction.
struct Column {
    // The time is the column's centre in seconds. Reductions are dB values at or below 0, so the
    // deepest is the numerically smallest.
    double time, levelLow, levelHigh, reductionLeast, reductionDeepest;
    double threshold; // the lowest in force (it moves in relative mode)
};

// Shares the stretches out among the columns as evenly as whole numbers allow: 2000 stretches in
// 820 columns give the first three columns 0-1, 2-3 and 4-6. levelLowDb, reductionDb and
// reductionLeastDb are indexed without a check and must be as long as levelDb; thresholdsDb may be
// shorter or empty.
std::vector<Column> columnsFor(const Figures& f, size_t columns) {
    const size_t n = f.levelDb.size();
    std::vector<Column> out;
    for (size_t c = 0; c < columns && n > 0; ++c) {
        // With no more columns than stretches, each range ends where the next begins, so no peak
        // is lost between columns. The max gives a column at least one stretch even when there are
        // more columns than stretches.
        const size_t from = c * n / columns, to = std::max(from + 1, (c + 1) * n / columns);
        // The extremes start at the opposite infinities, so the first stretch replaces them
        // whatever its value.
        Column col{
            (from + to) * 0.5 * f.stretchSeconds, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, f.thresholdDb};
        // Without a recorded threshold at the column's start, the fixed one set above stays. With
        // one, the search starts from infinity, and the loop is sure to replace that because its
        // first index is in range.
        if (from < f.thresholdsDb.size()) col.threshold = HUGE_VAL;
        auto shown = [](double db) { return std::isfinite(db) ? db : kFloorDb; };
        for (size_t i = from; i < to; ++i) {
            col.levelLow = std::min(col.levelLow, shown(f.levelLowDb[i]));
            col.levelHigh = std::max(col.levelHigh, shown(f.levelDb[i]));
            col.reductionLeast = std::max(col.reductionLeast, f.reductionLeastDb[i]);
            col.reductionDeepest = std::min(col.reductionDeepest, f.reductionDb[i]);
            if (i < f.thresholdsDb.size()) col.threshold = std::min(col.threshold, f.thresholdsDb[i]);
        }
        out.push_back(col);
    }
    return out;
}

// A closed band: the upper edge left to right, the lower edge back. Where the two meet (one stretch per
// column) the outline alone draws the curve.
template <typename X, typename Upper, typename Lower>
std::string band(const std::vector<Column>& columns, X x, Upper upper, Lower lower) {
    std::string d;
    for (size_t c = 0; c < columns.size(); ++c)
        d += format("%s%.1f,%.1f", c == 0 ? "M" : " L", x(columns[c].time), upper(columns[c]));
    // The test comes before the decrement, so the unsigned index runs down to 0 and stops there
    // without wrapping.
    for (size_t c = columns.size(); c-- > 0;)
        d += format(" L%.1f,%.1f", x(columns[c].time), lower(columns[c]));
    return d.empty() ? d : d + " Z";
}

const char* stereoName(int stereo) {
    const char* const names[] = {"linked", "unlinked", "summed"};
    return stereo >= 0 && stereo <= 2 ? names[stereo] : "?";
}

// What the run did with the settings: the frequency and split actually used (a low rate may have moved
// them), how two channels ran and what the output holds.
std::string designText(const Figures& f) {
    std::string s = format("frequency %.0f Hz%s, ", f.frequency, f.frequencyFound > 0.0 ? " (found)" : "");
    s += f.splitFrequency > 0.0 ? format("split %.0f Hz", f.splitFrequency) : std::string("wide (no split)");
    if (f.channels == 2) {
        s += format(", stereo %s", stereoName(f.stereo));
    }
    if (f.delta) s += ", output: what was taken away";
    if (!f.listen) s += format(", range %.1f dB (ceiling %.1f dB)", f.rangeInForceDb, f.rangeCeilingDb);
    return s;
}

// One figure, or with two detectors both channels' ("a / b"), each formatted with fmt.
template <typename Pick> std::string perDetector(const Figures& f, const char* fmt, Pick pick) {
    // fmt must hold exactly one conversion for a double, as it is used once per detector.
    if (f.detectors != 2) return format(fmt, pick(f.perDetector[0]));
    return format(fmt, pick(f.perDetector[0])) + " / " + format(fmt, pick(f.perDetector[1]));
}

} // namespace

// Builds one labelled line per fact, the labels padded to 18 characters so that the values line
// up. Lines about truncation and bad samples appear only when there is something to tell.
std::string summaryText(const Figures& f, const std::string& memberName) {
    using D = Figures::Detector;
    std::string s = f.output.empty() ? format("%s (analysed, no output)\n", f.input.c_str())
                                     : format("%s -> %s\n", f.input.c_str(), f.output.c_str());
    s += format("  %-18s %s, %d Hz, %d channel%s, %.2f s, through %s\n", "file", f.format.c_str(),
                static_cast<int>(f.sampleRate), f.channels, f.channels == 1 ? "" : "s",
                f.frames / f.sampleRate, memberName.c_str());
    // A negative framesExpected means the stream was not cut short; the JSON members below use the
    // same convention.
    if (f.framesExpected >= 0)
        s += format("  %-18s %lld of %lld frames present (%.2f of %.2f s); processed those\n", "truncated",
                    f.frames, f.framesExpected, f.frames / f.sampleRate, f.framesExpected / f.sampleRate);
    if (f.nonFiniteSamples > 0)
        s += format("  %-18s %lld NaN or infinite, processed as 0\n", "bad samples", f.nonFiniteSamples);
    s += format("  %-18s %s\n", "design", designText(f).c_str());
    std::string peaks = dbText(f.perDetector[0].detectorPeakDb);
    if (f.detectors == 2) peaks += " / " + dbText(f.perDetector[1].detectorPeakDb);
    // In relative mode thresholdDb is the floor, not the threshold in force, so the lowest and
    // highest values actually used are printed beside it.
    if (f.relative)
        s += format("  %-18s %s (threshold %+.1f dB against the voice, floor %.1f dBFS, in force %.1f to "
                    "%.1f dBFS)\n",
                    "detector peak", peaks.c_str(), f.relativeDb, f.thresholdDb, f.lowestThresholdDb,
                    f.highestThresholdDb);
    else
        s += format("  %-18s %s (threshold %.1f dBFS)\n", "detector peak", peaks.c_str(), f.thresholdDb);
    // A listen run applies no reduction, so its reduction lines are replaced by a note of what is
    // heard.
    if (f.listen) {
        s += format("  %-18s the detection band at %.0f Hz, not de-essed\n",
                    f.output.empty() ? "would write" : "wrote", f.frequency);
    } else {
        s += format("  %-18s largest %s dB, average %s dB while reducing\n", "reduction heard",
                    perDetector(f, "%.1f", [](const D& d) { return d.largestReductionDb; }).c_str(),
                    perDetector(f, "%.1f", [](const D& d) { return d.averageReductionDb; }).c_str());
        // The share is a fraction: 0.125 prints as 12.5 %.
        s += format("  %-18s %s %% of the time\n", "reducing",
                    perDetector(f, "%.1f", [](const D& d) { return 100.0 * d.reducingShare; }).c_str());
    }
    // The line is left open here, so that a second channel's peak can follow; the next format
    // starts with the line break.
    s += format("  %-18s %s", "output peak", dbText(f.outputPeakDb[0]).c_str());
    if (f.channels == 2) s += format(" / %s", dbText(f.outputPeakDb[1]).c_str());
    s += format("\n  %-18s %lld", "clipped samples", f.clipped[0]);
    if (f.channels == 2) s += format(" / %lld", f.clipped[1]);
    return s + "\n";
}

// Draws from the back to the front: background, grids, bands, threshold, frames. SVG paints in
// document order, so moving a block changes what covers what.
std::string plotSvg(const Figures& f) {
    const double width = 1000, left = 70, right = 110, plotWidth = width - left - right;
    // A listen run has no reduction panel: its height is 0 and the time axis moves up under the
    // level panel. The axis then lies at 270 instead of 480, and the picture is 320 high instead
    // of 530.
    const double top1 = 50, height1 = 220, top2 = top1 + height1 + 60, height2 = f.listen ? 0 : 150;
    const double axisY = f.listen ? top1 + height1 : top2 + height2;
    const double height = axisY + 50;
    // The lower limit keeps x and timeAxis from dividing by zero for an empty stream.
    const double seconds = std::max(f.frames / f.sampleRate, 1e-3);
    const double rangeDb = std::max(f.rangeDb, 1.0);
    // The clamp keeps a column on the plot when its centre, worked out from whole stretches, falls
    // past the end of the stream.
    auto x = [&](double t) { return left + plotWidth * std::clamp(t / seconds, 0.0, 1.0); };
    // SVG's y grows downwards, so 0 dBFS is at the top: -20 dB gives 50 + 220 * 0.25 = 105.
    // Silence and levels below the floor land on the bottom edge.
    auto yLevel = [&](double db) {
        db = std::clamp(std::isfinite(db) ? db : kFloorDb, kFloorDb, 0.0);
        return top1 + height1 * (db / kFloorDb);
    };
    // Takes a reduction as a negative number: with a range of 12 dB, -3 gives 330 + 150 * 0.25 =
    // 367.5. Deeper than the range stays on the bottom edge.
    auto yReduction = [&](double db) { return top2 + height2 * std::clamp(-db / rangeDb, 0.0, 1.0); };
    // At most one column per pixel of plot width; a short stream gets one per stretch.
    const std::vector<Column> columns =
        columnsFor(f, std::min<size_t>(f.levelDb.size(), static_cast<size_t>(plotWidth)));

    std::string s = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                           "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                           width, height, width, height);
    s += format("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    // The title shows the name without its directories; the whole text is used when there is no
    // slash.
    const size_t slash = f.input.rfind('/');
    const std::string name = f.input.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string thresholdTitle =
        f.relative
            ? format("threshold %+.1f dB against the voice, floor %.1f dBFS", f.relativeDb, f.thresholdDb)
            : format("threshold %.1f dBFS", f.thresholdDb);
    s += format("<text x=\"%.0f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">%s: %s at %.0f Hz, "
                "%s</text>\n",
                left, xmlText(name).c_str(), f.listen ? "listening to the detection band" : "de-essing",
                f.frequency, thresholdTitle.c_str());

    // Grids, each line beside its label.
    s += "<g id=\"level-axis\">\n";
    for (double db = 0; db >= kFloorDb; db -= 20) {
        s += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left,
                    yLevel(db), left + plotWidth, yLevel(db));
        s += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 6, yLevel(db) + 4,
                    db);
    }
    s += "</g>\n";
    if (!f.listen) {
        s += "<g id=\"reduction-axis\">\n";
        // Keeps the grid readable across ranges: 24 dB gets lines every 6, 10 dB every 3, and 6 dB
        // or less every 1.
        const double step = rangeDb > 12 ? 6 : rangeDb > 6 ? 3 : 1;
        // Counts depth as a positive number, so it is negated for yReduction and the label gets
        // its minus sign separately, which leaves 0 without one.
        for (double db = 0; db <= rangeDb + 1e-9; db += step) {
            s += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left,
                        yReduction(-db), left + plotWidth, yReduction(-db));
            s += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s%.0f</text>\n", left - 6,
                        yReduction(-db) + 4, db > 0 ? "-" : "", db);
        }
        s += "</g>\n";
    }
    const TimeAxis axis = timeAxis(seconds, plotWidth);
    s += "<g id=\"time-axis\">\n";
    // Each tick is multiplied out from k, not added up, so rounding errors do not grow along the
    // axis. The tolerance keeps the tick that falls exactly on the end.
    for (long long k = 0; k * axis.step <= seconds * (1 + 1e-9); ++k) {
        const double t = k * axis.step;
        // Ticks go under both panels, the labels only under the lower one. In a listen run both
        // positions are the same.
        for (double y0 : {top1 + height1, axisY})
            s += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#999\"/>\n", x(t), y0,
                        x(t), y0 + 4);
        s += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x(t), axisY + 18,
                    axis.label(t).c_str());
    }
    s += "</g>\n";
    s += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", left + plotWidth / 2,
                axisY + 38, axis.title());
    s += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">sibilant-band level (dBFS), quietest to "
                "loudest per column</text>\n",
                left, top1 - 8);

    // Each band is drawn over its own panel only, its outline thin enough to show a single stretch.
    s += format("<path id=\"level\" d=\"%s\" fill=\"#1f5fbf\" fill-opacity=\"0.55\" stroke=\"#1f5fbf\" "
                "stroke-width=\"1\" stroke-linejoin=\"round\"/>\n",
                band(
                    columns, x, [&](const Column& c) { return yLevel(c.levelHigh); },
                    [&](const Column& c) { return yLevel(c.levelLow); })
                    .c_str());
    // The threshold's label stands in the right margin, where no curve can reach it. A relative
    // threshold is drawn as it moved, its floor labelled.
    if (f.relative && !columns.empty()) {
        // An open path with one point per column, unlike the closed bands. With no columns there
        // would be nothing to draw, so that case takes the straight line below.
        std::string threshold;
        for (size_t c = 0; c < columns.size(); ++c)
            threshold +=
                format("%s%.1f,%.1f", c == 0 ? "M" : " L", x(columns[c].time), yLevel(columns[c].threshold));
        s += format("<path id=\"threshold\" d=\"%s\" fill=\"none\" stroke=\"#d62728\" stroke-width=\"1.5\" "
                    "stroke-dasharray=\"6,4\"/>\n",
                    threshold.c_str());
    } else {
        s += format(
            "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"1.5\" "
            "stroke-dasharray=\"6,4\"/>\n",
            left, yLevel(f.thresholdDb), left + plotWidth, yLevel(f.thresholdDb));
    }
    // The tspan repeats x to return to the start of the line and moves down by 14, which puts the
    // value under the word.
    s += format("<text id=\"threshold-label\" x=\"%.0f\" y=\"%.1f\" fill=\"#d62728\">%s<tspan x=\"%.0f\" "
                "dy=\"14\">%.1f dBFS</tspan></text>\n",
                left + plotWidth + 6, yLevel(f.thresholdDb) - 3, f.relative ? "floor" : "threshold",
                left + plotWidth + 6, f.thresholdDb);
    if (!f.listen) {
        s += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">reduction heard at %.0f Hz (dB), least "
                    "to deepest per column</text>\n",
                    left, top2 - 8, f.frequency);
        s += format(
            "<path id=\"reduction\" d=\"%s\" fill=\"#ff7f0e\" fill-opacity=\"0.55\" stroke=\"#c85a00\" "
            "stroke-width=\"1\" stroke-linejoin=\"round\"/>\n",
            band(
                columns, x, [&](const Column& c) { return yReduction(c.reductionLeast); },
                [&](const Column& c) { return yReduction(c.reductionDeepest); })
                .c_str());
    }
    // The exact comparisons of doubles below hold because y0 is a plain copy of top1 or top2.
    for (double y0 : {top1, top2}) {
        if (y0 == top2 && f.listen) continue;
        const double h = y0 == top1 ? height1 : height2;
        s += format(
            "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n",
            left, y0, plotWidth, h);
    }
    return s + "</svg>\n";
}

namespace {

// The unsigned type matters here too: a negative char would be widened to int and print as eight
// digits instead of two.
std::string hexBytes(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes)
        hex += format("%02x", c);
    return hex;
}

// A file name as JSON: "key": "name", and where the name is not UTF-8 also "keyHex": its exact bytes.
std::string nameMembers(const char* key, const std::string& name) {
    bool changed = false;
    validUtf8(name, &changed);
    std::string s = "\"" + std::string(key) + "\": " + jsonString(name);
    if (changed) s += ", \"" + std::string(key) + "Hex\": \"" + hexBytes(name) + "\"";
    return s;
}

// Unlinked stereo: the detectors' figures, one object per channel.
std::string perChannelJson(const Figures& f, const char* sep) {
    // The result brings its own leading comma, so the caller can insert it as it is, and an empty
    // string leaves the JSON valid.
    if (f.detectors != 2) return "";
    std::string s = std::string(",") + sep + "\"perChannel\": [";
    for (int d = 0; d < 2; ++d) {
        const Figures::Detector& x = f.perDetector[d];
        s += std::string(d ? ", " : "") + "{\"detectorPeakDb\": " + jsonNumber(x.detectorPeakDb) +
             ", \"largestReductionDb\": " + jsonNumber(x.largestReductionDb) +
             ", \"averageReductionDb\": " + jsonNumber(x.averageReductionDb) +
             ", \"reducingShare\": " + jsonNumber(x.reducingShare, "%.4f") + "}";
    }
    return s + "]";
}

// The figures of one processed file as JSON members, without the braces; sep goes between groups.
std::string figureMembers(const Figures& f, const char* sep) {
    std::string peaks, clipped;
    for (int c = 0; c < f.channels; ++c) {
        peaks += (c ? ", " : "") + jsonNumber(f.outputPeakDb[c]);
        clipped += (c ? ", " : "") + std::to_string(f.clipped[c]);
    }
    // A listen run applied no reduction: its reduction figures are absent, not zero.
    auto reduction = [&](double v, const char* fmt = "%.3f") {
        // Null tells a reader that the figure does not apply, where 0 would claim that a reduction
        // was measured.
        return f.listen ? "null" : jsonNumber(v, fmt);
    };
    // readSettingsRecord looks up "input", "inputHex" and "settings" by these names, so renaming
    // them would break reading older records. Levels of silence come out as null through
    // jsonNumber.
    return nameMembers("input", f.input) + ", " +
           (f.output.empty() ? std::string("\"output\": null") : nameMembers("output", f.output)) + "," +
           sep + "\"format\": " + jsonString(f.format) +
           ", \"outputFormat\": " + (f.outputFormat.empty() ? "null" : jsonString(f.outputFormat)) +
           ", \"sampleRate\": " + jsonNumber(f.sampleRate, "%.0f") +
           ", \"channels\": " + std::to_string(f.channels) + ", \"frames\": " + std::to_string(f.frames) +
           ", \"truncated\": " + (f.framesExpected >= 0 ? "true" : "false") +
           ", \"framesExpected\": " + (f.framesExpected >= 0 ? std::to_string(f.framesExpected) : "null") +
           "," + sep + "\"listen\": " + (f.listen ? "true" : "false") +
           ", \"frequencyHz\": " + jsonNumber(f.frequency, "%.1f") + ", \"frequencyFoundHz\": " +
           (f.frequencyFound > 0.0 ? jsonNumber(f.frequencyFound, "%.1f") : "null") +
           ", \"splitFrequencyHz\": " + jsonNumber(f.splitFrequency, "%.1f") +
           ", \"rangeInForceDb\": " + jsonNumber(f.rangeInForceDb) +
           ", \"rangeCeilingDb\": " + jsonNumber(f.rangeCeilingDb) +
           ", \"thresholdDb\": " + jsonNumber(f.thresholdDb) +
           ", \"relativeThresholdDb\": " + (f.relative ? jsonNumber(f.relativeDb) : "null") +
           ", \"thresholdInForceDb\": [" + jsonNumber(f.lowestThresholdDb) + ", " +
           jsonNumber(f.highestThresholdDb) + "]," + sep +
           "\"detectorPeakDb\": " + jsonNumber(f.detectorPeakDb) +
           ", \"largestReductionDb\": " + reduction(f.largestReductionDb) +
           ", \"averageReductionDb\": " + reduction(f.averageReductionDb) +
           ", \"reducingShare\": " + reduction(f.reducingShare, "%.4f") + perChannelJson(f, sep) + "," + sep +
           "\"stereo\": " + jsonString(f.channels == 2 ? stereoName(f.stereo) : "mono") +
           ", \"delta\": " + (f.delta ? "true" : "false") + "," + sep + "\"outputPeakDb\": [" + peaks +
           "], \"clippedSamples\": [" + clipped +
           "], \"nonFiniteSamples\": " + std::to_string(f.nonFiniteSamples) + "," + sep +
           "\"settings\": " + settingsJson(f.settings);
}

// What every entry of a report and every manifest line carries besides its own figures.
std::string resultExtras(const JobResult& r) {
    // Starts with a comma, so it may only follow at least one other member.
    return r.plotError.empty() ? "" : ", \"plotError\": " + jsonString(r.plotError);
}

} // namespace

// The entries are built first because the count of failures, gathered on the way, is written ahead
// of them. With no results the list is empty and the document still valid.
std::string reportJson(const std::vector<JobResult>& results, const RunInfo& run) {
    size_t failed = 0;
    std::string files;
    for (const JobResult& r : results) {
        if (!files.empty()) files += ",\n";
        // A failed entry carries no "settings", which is how readSettingsRecord knows to pass over
        // it. Its figures are not touched.
        if (!r.ok) {
            ++failed;
            files += "    {\"ok\": false, " + nameMembers("input", r.plan.input);
            if (!r.plan.output.empty()) files += ", " + nameMembers("output", r.plan.output);
            files += ", \"error\": " + jsonString(r.error) + resultExtras(r) + "}";
            continue;
        }
        files += "    {\"ok\": true, " + figureMembers(r.figures, "\n     ") + resultExtras(r) + "}";
    }
    return "{\n  \"schemaVersion\": " + std::to_string(kSchemaVersion) +
           ",\n  \"tool\": \"deess\",\n  \"version\": " + jsonString(kToolVersion) +
           ",\n  \"member\": " + jsonString(run.memberName) +
           ",\n  \"preset\": " + (run.preset.empty() ? "null" : jsonString(run.preset)) +
           ",\n  \"failed\": " + std::to_string(failed) +
           ",\n  \"reducingAtDb\": " + jsonNumber(kReducingDb, "%.2f") + ",\n  \"files\": [\n" + files +
           "\n  ]\n}\n";
}

// Each entry's result is dereferenced without a check, so it must point to a JobResult that lives
// until this returns.
std::string manifestJsonl(const std::vector<ManifestEntry>& entries, const RunInfo& run) {
    std::string text;
    for (const ManifestEntry& e : entries) {
        const JobResult& r = *e.result;
        // Skipped is tested first, so it wins whatever ok says.
        const char* status = r.skipped ? "skipped" : r.ok ? "processed" : "failed";
        text += "{\"schemaVersion\": " + std::to_string(kSchemaVersion) + ", \"status\": \"" + status +
                "\", \"version\": " + jsonString(kToolVersion) +
                ", \"member\": " + jsonString(run.memberName) +
                ", \"preset\": " + (run.preset.empty() ? "null" : jsonString(run.preset)) + ", ";
        // Only a processed input has figures to give. The others are listed by the names in the
        // entry itself, not by those in the result's plan.
        if (r.ok && !r.skipped)
            text += figureMembers(r.figures, " ");
        else
            text += nameMembers("input", e.input) + ", " + nameMembers("output", e.output);
        if (!r.ok) text += ", \"error\": " + jsonString(r.error);
        // This is the only line break in an entry, as those inside strings are escaped. It also
        // ends the last line, so another manifest can be appended directly.
        text += resultExtras(r) + "}\n";
    }
    return text;
}

} // namespace deess
