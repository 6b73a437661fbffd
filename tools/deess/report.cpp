// Text output is built with snprintf in the C locale's format (the tool never calls setlocale), so
// numbers keep a decimal point whatever the user's locale.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace deess {
namespace {

// The attribute lets the compiler check the arguments of each call against its format string: the
// format is parameter 1 and the values start at 2.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args, again;
    va_start(args, fmt);
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken before either
    // runs.
    va_copy(again, args);
    // With no buffer and size 0 nothing is written; the result is the length the text needs, or
    // negative on an error, which ends as an empty string.
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which lands on the null the string already keeps after
    // its last character.
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// Minus infinity, the level of a signal that is zero throughout, has no useful number to print.
std::string dbText(double db) { return std::isfinite(db) ? format("%.1f dBFS", db) : "silent"; }

std::string jsonNumber(double v, const char* fmt = "%.3f") {
    // JSON has no way to write infinity or NaN, so a silent peak becomes null.
    if (!std::isfinite(v)) return "null";
    const std::string text = format(fmt, v);
    // A tiny negative value such as -0.0004 rounds to "-0.000" in the default format; the sign is
    // dropped.
    return text == "-0.000" ? "0.000" : text;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that those of a UTF-8 name, 0x80 and up, are copied as
    // they are. As signed characters they could be negative and fall into the control character
    // branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Control characters may not stand raw in a JSON string; a newline becomes a backslash
            // followed by u000a.
            out += format("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Quotes are not escaped, so the result fits the text between tags but not an attribute value.
std::string xmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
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

constexpr double kFloorDb = -80.0; // the level panel's bottom; silence is drawn there

const char* stereoName(int stereo) {
    const char* const names[] = {"linked", "unlinked", "summed"};
    // A value outside the table gives "?" instead of a read past its end.
    return stereo >= 0 && stereo <= 2 ? names[stereo] : "?";
}

// What the run did with the settings: the frequency and split actually used (a low rate may have moved
// them), how two channels ran and what the output holds.
std::string designText(const Figures& f) {
    std::string s = format("frequency %.0f Hz, ", f.frequency);
    s += f.splitFrequency > 0.0 ? format("split %.0f Hz", f.splitFrequency) : std::string("wide (no split)");
    if (f.channels == 2) {
        s += format(", stereo %s", stereoName(f.stereo));
    }
    if (f.delta) s += ", output: what was taken away";
    return s;
}

// One figure, or with two detectors both channels' ("a / b"), each formatted with fmt.
template <typename Pick> std::string perDetector(const Figures& f, const char* fmt, Pick pick) {
    // The second detector's entry is read only when there are two. What pick returns must suit
    // fmt, since it goes straight to a printf-style call.
    if (f.detectors != 2) return format(fmt, pick(f.perDetector[0]));
    return format(fmt, pick(f.perDetector[0])) + " / " + format(fmt, pick(f.perDetector[1]));
}

} // namespace

// Labels are padded to 18 characters so that the values line up in one column. Figures that exist
// per detector go through perDetector, while the output peak and clipped samples depend on the
// channel count, because linked stereo can have two channels and one detector.
std::string summaryText(const Figures& f, const std::string& memberName) {
    using D = Figures::Detector;
    std::string s = format("%s -> %s\n", f.input.c_str(), f.output.c_str());
    s += format("  %-18s %s, %d Hz, %d channel%s, %.2f s, through %s\n", "file", f.format.c_str(),
                static_cast<int>(f.sampleRate), f.channels, f.channels == 1 ? "" : "s",
                f.frames / f.sampleRate, memberName.c_str());
    s += format("  %-18s %s\n", "design", designText(f).c_str());
    std::string peaks = dbText(f.perDetector[0].detectorPeakDb);
    if (f.detectors == 2) peaks += " / " + dbText(f.perDetector[1].detectorPeakDb);
    s += format("  %-18s %s (threshold %.1f dBFS)\n", "detector peak", peaks.c_str(), f.thresholdDb);
    s += format("  %-18s largest %s dB, average %s dB while reducing\n", "reduction heard",
                perDetector(f, "%.1f", [](const D& d) { return d.largestReductionDb; }).c_str(),
                perDetector(f, "%.1f", [](const D& d) { return d.averageReductionDb; }).c_str());
    // The share is a fraction, so 0.25 is shown as 25.0.
    s += format("  %-18s %s %% of the time\n", "reducing",
                perDetector(f, "%.1f", [](const D& d) { return 100.0 * d.reducingShare; }).c_str());
    s += format("  %-18s %s", "output peak", dbText(f.outputPeakDb[0]).c_str());
    if (f.channels == 2) s += format(" / %s", dbText(f.outputPeakDb[1]).c_str());
    s += format("\n  %-18s %lld", "clipped samples", f.clipped[0]);
    if (f.channels == 2) s += format(" / %lld", f.clipped[1]);
    return s + "\n";
}

std::string plotSvg(const Figures& f) {
    const double width = 960, left = 70, right = 20, plotWidth = width - left - right;
    // The lower panel starts at 50 + 220 + 60 = 330, and the whole picture is 330 + 150 + 50 = 530
    // high. The gaps hold the panel titles and the time labels.
    const double top1 = 50, height1 = 220, top2 = top1 + height1 + 60, height2 = 150;
    const double height = top2 + height2 + 50;
    // The lower bounds here and for rangeDb keep the divisions in x and yReduction away from zero
    // when the file has no frames or the range is 0.
    const double seconds = std::max(f.frames / f.sampleRate, 1e-3);
    const double rangeDb = std::max(f.rangeDb, 1.0);
    const size_t n = f.levelDb.size();
    // One column per pixel at most: each column keeps its loudest level and its deepest reduction.
    const size_t columns = std::max<size_t>(1, std::min<size_t>(n, static_cast<size_t>(plotWidth)));
    // A time past the end of the file is drawn at the right edge, inside the frame.
    auto x = [&](double t) { return left + plotWidth * std::min(t / seconds, 1.0); };
    // Both values are negative, so the quotient runs from 0 at the top to 1 at the bottom: -20 dB
    // gives 50 + 220 * 0.25 = 105. Levels that are not finite go to the floor.
    auto yLevel = [&](double db) {
        db = std::clamp(std::isfinite(db) ? db : kFloorDb, kFloorDb, 0.0);
        return top1 + height1 * (db / kFloorDb);
    };
    // Reductions are zero or negative and hang down from the panel's top: -6 dB in a 12 dB range
    // gives 330 + 150 * 0.5 = 405.
    auto yReduction = [&](double db) { return top2 + height2 * std::clamp(-db / rangeDb, 0.0, 1.0); };

    // The reduction outline starts on the zero line at time 0 and is brought back to that line at
    // the end, so that its fill covers just the area between the line and the curve.
    std::string level, reduction = format("M%.1f,%.1f", x(0), yReduction(0));
    for (size_t c = 0; c < columns && n > 0; ++c) {
        // One column's end is the next one's start, so no stretch is passed over. With 2000
        // stretches in 870 columns, the first three columns take 0 to 1, 2 to 3 and 4 to 5.
        const size_t from = c * n / columns, to = std::max(from + 1, (c + 1) * n / columns);
        double lv = -HUGE_VAL, rd = 0.0;
        for (size_t i = from; i < to; ++i) {
            lv = std::max(lv, f.levelDb[i]);
            // The deepest reduction is the most negative value, hence min here against max for the
            // level.
            rd = std::min(rd, f.reductionDb[i]);
        }
        // The point sits at the middle of the column's stretches: from 2 to 4 gives 3 stretch
        // lengths.
        const double t = (from + to) * 0.5 * f.stretchSeconds;
        // The first point must be a move and the others lines. With no stretches the path stays
        // empty and draws nothing.
        level += format("%s%.1f,%.1f", c == 0 ? "M" : " L", x(t), yLevel(lv));
        reduction += format(" L%.1f,%.1f", x(t), yReduction(rd));
    }
    reduction += format(" L%.1f,%.1f Z", x(seconds), yReduction(0));

    std::string s = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                           "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                           width, height, width, height);
    s += format("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    const size_t slash = f.input.rfind('/');
    const std::string name = f.input.substr(slash == std::string::npos ? 0 : slash + 1);
    // The file name is escaped because a raw ampersand or angle bracket in it would break the SVG.
    s += format("<text x=\"%.0f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">%s: de-essing at %.0f Hz, "
                "threshold %.1f dBFS</text>\n",
                left, xmlText(name).c_str(), f.frequency, f.thresholdDb);

    // Grid and axes of both panels.
    for (double db = 0; db >= kFloorDb; db -= 20) {
        s += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left,
                    yLevel(db), left + plotWidth, yLevel(db));
        s += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 6, yLevel(db) + 4,
                    db);
    }
    // The spacing keeps the labels few: a 24 dB range gets a line every 6 dB, a 12 dB range every
    // 3 dB.
    const double step = rangeDb > 12 ? 6 : rangeDb > 6 ? 3 : 1;
    // The small tolerance keeps the line at the bottom edge when rangeDb falls a hair short of a
    // whole step.
    for (double db = 0; db <= rangeDb + 1e-9; db += step) {
        s += format("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left,
                    yReduction(-db), left + plotWidth, yReduction(-db));
        // The minus sign is added as text so that the top line reads 0 and not -0.
        s += format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s%.0f</text>\n", left - 6,
                    yReduction(-db) + 4, db > 0 ? "-" : "", db);
    }
    // A 45 s file gets a mark every 5 s, ten in all with the one at 0.
    const double tick = seconds > 60 ? 10 : seconds > 20 ? 5 : seconds > 5 ? 1 : seconds > 1 ? 0.5 : 0.1;
    for (double t = 0; t <= seconds + 1e-9; t += tick) {
        for (double y0 : {top1 + height1, top2 + height2})
            s += format("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#999\"/>\n", x(t), y0,
                        x(t), y0 + 4);
        // The %g format shows 0.5 and 10 without trailing zeros, and its six digits hide the
        // rounding error that builds up from adding 0.1 repeatedly.
        s += format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", x(t),
                    top2 + height2 + 18, t);
    }
    s += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">time (s)</text>\n", left + plotWidth / 2,
                top2 + height2 + 38);
    s += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">sibilant-band level (dBFS)</text>\n", left,
                top1 - 8);
    s += format("<text x=\"%.0f\" y=\"%.0f\" font-weight=\"bold\">reduction heard at %.0f Hz (dB)</text>\n",
                left, top2 - 8, f.frequency);

    // SVG paints in document order, so the curves come after the grid to lie over it, and the
    // frames come last.
    s += format("<path d=\"%s\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\"/>\n", level.c_str());
    s += format(
        "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#d62728\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"6,4\"/>\n",
        left, yLevel(f.thresholdDb), left + plotWidth, yLevel(f.thresholdDb));
    s += format(
        "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#d62728\">threshold %.1f dBFS</text>\n",
        left + plotWidth - 4, yLevel(f.thresholdDb) - 5, f.thresholdDb);
    // The fill is half transparent so that the grid lines beneath stay visible.
    s += format("<path d=\"%s\" fill=\"#ff7f0e\" fill-opacity=\"0.45\" stroke=\"#c85a00\"/>\n",
                reduction.c_str());
    for (double y0 : {top1, top2}) {
        // The comparison is exact because y0 is a plain copy of top1 or top2.
        const double h = y0 == top1 ? height1 : height2;
        s += format(
            "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#333\"/>\n",
            left, y0, plotWidth, h);
    }
    return s + "</svg>\n";
}

namespace {

// Unlinked stereo: the detectors' figures, one object per channel.
std::string perChannelJson(const Figures& f) {
    // The text begins with its own comma, so reportJson can append it right after a member; with
    // one detector it adds nothing.
    if (f.detectors != 2) return "";
    std::string s = ",\n     \"perChannel\": [";
    for (int d = 0; d < 2; ++d) {
        const Figures::Detector& x = f.perDetector[d];
        s += std::string(d ? ", " : "") + "{\"detectorPeakDb\": " + jsonNumber(x.detectorPeakDb) +
             ", \"largestReductionDb\": " + jsonNumber(x.largestReductionDb) +
             ", \"averageReductionDb\": " + jsonNumber(x.averageReductionDb) +
             ", \"reducingShare\": " + jsonNumber(x.reducingShare, "%.4f") + "}";
    }
    return s + "]";
}

} // namespace

std::string reportJson(const std::vector<JobResult>& results, const std::string& memberName) {
    size_t failed = 0;
    std::string files;
    for (const JobResult& r : results) {
        // The separator goes before each entry but the first, and failed entries count as entries,
        // so no comma is left trailing.
        if (!files.empty()) files += ",\n";
        if (!r.ok) {
            ++failed;
            // A failed job gives only its error; its figures are not read.
            files += "    {\"ok\": false, \"error\": " + jsonString(r.error) + "}";
            continue;
        }
        const Figures& f = r.figures;
        std::string peaks, clipped;
        // Both arrays get one value per channel, so a mono file has arrays of length one.
        for (int c = 0; c < f.channels; ++c) {
            peaks += (c ? ", " : "") + jsonNumber(f.outputPeakDb[c]);
            clipped += (c ? ", " : "") + std::to_string(f.clipped[c]);
        }
        files += "    {\"ok\": true, \"input\": " + jsonString(f.input) +
                 ", \"output\": " + jsonString(f.output) + ",\n     \"format\": " + jsonString(f.format) +
                 ", \"sampleRate\": " + jsonNumber(f.sampleRate, "%.0f") +
                 ", \"channels\": " + std::to_string(f.channels) +
                 ", \"frames\": " + std::to_string(f.frames) +
                 ",\n     \"frequencyHz\": " + jsonNumber(f.frequency, "%.1f") +
                 ", \"splitFrequencyHz\": " + jsonNumber(f.splitFrequency, "%.1f") +
                 ", \"thresholdDb\": " + jsonNumber(f.thresholdDb) +
                 ",\n     \"detectorPeakDb\": " + jsonNumber(f.detectorPeakDb) +
                 ", \"largestReductionDb\": " + jsonNumber(f.largestReductionDb) +
                 ", \"averageReductionDb\": " + jsonNumber(f.averageReductionDb) +
                 ", \"reducingShare\": " + jsonNumber(f.reducingShare, "%.4f") + perChannelJson(f) +
                 ",\n     \"stereo\": " + jsonString(f.channels == 2 ? stereoName(f.stereo) : "mono") +
                 ", \"delta\": " + (f.delta ? "true" : "false") + ",\n     \"outputPeakDb\": [" + peaks +
                 "], \"clippedSamples\": [" + clipped + "]}";
    }
    // The header is put together last because the failure count, which stands before the files, is
    // known only after the loop. With no results the files array is empty and the JSON still
    // valid.
    return "{\n  \"member\": " + jsonString(memberName) + ",\n  \"failed\": " + std::to_string(failed) +
           ",\n  \"reducingAtDb\": " + jsonNumber(kReducingDb, "%.2f") + ",\n  \"files\": [\n" + files +
           "\n  ]\n}\n";
}

} // namespace deess
