// The de-esser for Python: numpy arrays through the engine compiled into this module, with deess's
// settings, sample conversions, settle points and figures, so that the same input gives deess's bits.
// The engine runs with the GIL released; a stream object refuses a second thread instead of racing it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "deess_design.h"
#include "deess_frequency.h"
#include "deess_plugin.h"
#include "deess_settings.h"
#include "job.h"
#include "pcm.h"
#include "stream.h"

namespace py = pybind11;

namespace {

// ---- The keyword arguments: the rows of the design library's settings table, under their Python
// keywords, and `preset`. The parser, the messages, the help texts and SETTINGS all read the table.

const DeessSettingInfo& row(int id) { return *deess_setting_info(id); }

// The library's name array ends with a null pointer, so the walk needs no count. The first name
// gets no separator and each later one a space before it; the result goes into the unknown-preset
// error and the help text.
std::string presetList() {
    std::string names;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        names += std::string(names.empty() ? "" : " ") + *p;
    return names;
}

// The list starts with "preset" because that keyword is no row of the settings table and
// applyKeywords handles it apart. A row added to the table shows up here, in the help and in
// SETTINGS without a change to this module.
std::string keywordList() {
    std::string names = "preset";
    for (int id = 0; id < deess_setting_count(); ++id)
        names += std::string(", ") + row(id).keyword;
    return names;
}

// Joins the quoted choices with commas and puts `last` before the final one: with " or ", three
// choices give 'a', 'b' or 'c', two give 'a' or 'b', and a single one stands alone because the i
// == 0 test comes first. The row must have a choices array, which ends with a null pointer.
std::string choiceList(const DeessSettingInfo& r, const char* last) {
    std::string text;
    int n = 0;
    while (r.choices[n] != nullptr)
        ++n;
    for (int i = 0; i < n; ++i)
        text += std::string(i == 0 ? "" : i == n - 1 ? last : ", ") + "'" + r.choices[i] + "'";
    return text;
}

// What the keywords asked for; the settings follow per sample rate, as deess makes them per file.
struct Request {
    // Maps a setting's id to the value asked for. An id that is missing means the preset's value
    // or the default applies, so erasing an entry is how a keyword is taken back.
    deess::Overrides overrides;
    // Empty when no preset was asked for. It is held as a string here because the overrides carry
    // only a pointer to the name.
    std::string preset;

    // Hands out a copy of the overrides whose preset pointer leads into this object's string, so
    // the result may be used only while this Request lives and its preset is unchanged. The
    // pointer is made on each call and not stored, as a copied Request would otherwise still point
    // at the string of the one it was copied from.
    deess::Overrides resolved() const {
        deess::Overrides o = overrides;
        o.preset = preset.empty() ? nullptr : preset.c_str();
        return o;
    }
    DeessSettings settings(double rate) const { return deess::makeSettings(resolved(), rate); }
};

// Sets Python's error indicator first, because error_already_set picks up whatever is set when it
// is constructed. It must be called with the GIL held, so no code inside a gil_scoped_release
// block may use it.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string typeName(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// Takes Python floats, integers and objects that convert to them, numpy scalars among these. A
// bool is an int to Python and would pass the index check, so it is ruled out first. Passing here
// does not promise that the conversion works: numberValue still reports a failure.
bool isNumber(py::handle v) {
    return !PyBool_Check(v.ptr()) && !py::isinstance<py::str>(v) &&
           (PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) || py::hasattr(v, "__float__"));
}

double numberValue(py::handle v) {
    const double x = PyFloat_AsDouble(v.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also an ordinary value for a setting,
    // so only the error indicator tells the two apart.
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return x;
}

// The library's messages name a setting as deess does ("threshold: ..."); here they name the keyword.
std::string keywordMessage(const std::string& message) {
    // rfind with position 0 tries the start of the message alone, which makes it a prefix test.
    // "sample rate:" has 12 characters, so substr(12) keeps the space and the text that follow the
    // colon.
    if (message.rfind("sample rate:", 0) == 0) return "sample_rate:" + message.substr(12);
    for (int id = 0; id < deess_setting_count(); ++id) {
        // The colon is part of what is compared, so a setting whose name is the beginning of
        // another's cannot match the longer one's message.
        const std::string name = std::string(row(id).name) + ":";
        if (message.rfind(name, 0) == 0)
            return std::string(row(id).keyword) + ":" + message.substr(name.size());
    }
    // A message that starts with no known setting name goes to the caller as the library wrote it.
    return message;
}

// A setting a stream keeps from its start: it decides how many detectors and states the stream has.
bool fixedForStream(int id) { return id == DEESS_SETTING_STEREO; }

// Applies keywords to a request; None leaves a keyword as the preset or the defaults have it.
void applyKeywords(Request& r, const py::dict& keywords, const char* caller, bool starting) {
    // The request is changed keyword by keyword, so an error halfway leaves the earlier ones
    // applied. A caller that must keep its old request on failure has to pass a copy, as
    // DeEsser::set does. The preset is stored apart from the single values, so the order in which
    // the keywords come does not matter.
    for (auto [key, value] : keywords) {
        const std::string name = py::str(key);
        if (name == "preset") {
            if (value.is_none()) {
                r.preset.clear();
                continue;
            }
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError, "preset: expected a preset name, not " + typeName(value));
            const std::string text = py::str(value);
            // A throwaway settings object: the preset is applied to it just to learn whether the
            // library knows the name. Only the name is kept, and the preset is applied for real
            // when the settings are made for a sample rate.
            DeessSettings probe;
            deess_default_settings(&probe, 48000.0);
            if (deess_apply_preset(&probe, text.c_str()) != 0)
                raise(PyExc_ValueError,
                      "preset: unknown preset '" + text + "' (presets: " + presetList() + ")");
            r.preset = text;
            continue;
        }
        const int id = deess_setting_by_keyword(name.c_str());
        if (id < 0)
            raise(PyExc_TypeError, std::string(caller) + "() got an unexpected keyword argument '" + name +
                                       "' (settings: " + keywordList() + ")");
        const DeessSettingInfo& info = row(id);
        // Tested before None is looked at, so set(stereo=None) is refused too and does not
        // silently fall back to the default.
        if (!starting && fixedForStream(id))
            raise(PyExc_ValueError, name + ": fixed when the DeEsser is made");
        // None drops the stored value instead of storing one. For the frequency the automatic
        // search is dropped as well, since either of the two can have been asked for.
        if (value.is_none()) {
            r.overrides.values.erase(id);
            if (id == DEESS_SETTING_FREQUENCY) r.overrides.autoFrequency = false;
            continue;
        }
        // The frequency found from the whole signal's voice: process() and process_file() only, as a
        // stream never holds the whole signal before it plays it.
        if (id == DEESS_SETTING_FREQUENCY && py::isinstance<py::str>(value) &&
            py::str(value).cast<std::string>() == "auto") {
            // The caller's name decides behaviour here and is not just text for the messages: the
            // two streaming entry points must go on passing exactly "DeEsser" and "set", or "auto"
            // would be accepted for a stream.
            if (std::string(caller) == "DeEsser" || std::string(caller) == "set")
                raise(PyExc_ValueError,
                      name + ": 'auto' finds the frequency from the whole signal, which a "
                             "DeEsser never holds; use process() or process_file(), or a number");
            // A stored frequency and the automatic search exclude each other: "auto" erases the
            // number here, and a number given later clears the flag below. The last keyword to
            // speak therefore wins.
            r.overrides.values.erase(id);
            r.overrides.autoFrequency = true;
            continue;
        }
        if (id == DEESS_SETTING_FREQUENCY) r.overrides.autoFrequency = false;
        double v = 0.0;
        // Every kind ends up as a double, the form in which the table's settings are read and
        // written: a number as it is, a choice as its index, a switch as 1.0 or 0.0. settingsDict
        // does the reverse.
        switch (info.kind) {
        case DEESS_KIND_NUMBER:
            if (!isNumber(value))
                raise(PyExc_TypeError, name + ": expected a number, not " + typeName(value));
            v = numberValue(value);
            break;
        case DEESS_KIND_CHOICE: {
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError,
                      name + ": expected " + choiceList(info, " or ") + ", not " + typeName(value));
            const std::string text = py::str(value);
            // The position in the choices array is the setting's value, so the second choice is
            // stored as 1.0. The comparison is exact, upper and lower case included, and -1
            // survives the loop when nothing matches.
            int index = -1;
            for (int i = 0; info.choices[i] != nullptr; ++i)
                if (text == info.choices[i]) index = i;
            if (index < 0)
                raise(PyExc_ValueError, name + ": '" + text + "' is not " + choiceList(info, " or "));
            v = index;
            break;
        }
        default:
            // The integers 0 and 1 are refused with a TypeError, so a number passed to a switch by
            // mistake is noticed and not read as on or off.
            if (!(PyBool_Check(value.ptr()) || typeName(value) == "bool_"))
                raise(PyExc_TypeError, name + ": expected True or False, not " + typeName(value));
            v = PyObject_IsTrue(value.ptr()) == 1 ? 1.0 : 0.0;
            break;
        }
        r.overrides.values[id] = v;
    }
}

// Checks the type alone. Whether the rate lies in the supported range is left to the design
// library, whose "sample rate:" message keywordMessage turns into one that names sample_rate.
double sampleRate(py::handle value) {
    if (!isNumber(value)) raise(PyExc_TypeError, "sample_rate: expected a number, not " + typeName(value));
    return numberValue(value);
}

// Checks as deess does (a setting wrong at every rate first), then designs for the rate; a bad setting
// raises ValueError naming its keyword.
void design(const Request& request, double rate, DeessSettings& settings, DeessDesign& out) {
    char message[256];
    // 192000 Hz is the top of the range that the help text gives for sample_rate. A setting
    // refused at this rate is reported before the caller's own rate is considered, so its message
    // does not depend on that rate.
    const DeessSettings everywhere = request.settings(192000.0);
    if (deess_validate(&everywhere, message, sizeof message) != DEESS_OK)
        raise(PyExc_ValueError, keywordMessage(message));
    // The caller's settings and design are written before it is known that the design succeeds.
    // Callers therefore pass local variables and put them to use only after this function has
    // returned.
    settings = request.settings(rate);
    if (deess_design(&settings, &out, message, sizeof message) != DEESS_OK)
        raise(PyExc_ValueError, keywordMessage(message));
}

// ---- One stream through the engine, driven by deess's own Stream (settle points every 64 frames from
// the start, stereo linked, unlinked or summed, delta), with deess's figures kept as running totals, so
// that a stream of any length needs no growing storage.
//
// A new design for a running stream takes effect at the start of the next block, as the plugins take it.
// Where it changes the audio path (what is split off, what is detected, or listening), the old design goes
// on from the stream as it is and the new one from a copy, and the output fades from the old one's to the
// new one's over the plugins' fade time, so that it stays continuous; once the fade is over it is the new
// design's, switched in at that frame. A design set during a fade waits for the fade to end.

// Which changes fade, and for how long, is the plugin core's to say (its control descriptors, by the
// settings' names); q and detection, which the plugins do not offer, shape the detection band as its
// bandwidth does.
bool changesAudioPath(const DeessSettings& a, const DeessSettings& b) {
    // The loop goes through the plugin core's controls and looks each one up by name in the
    // settings table; a control that is no setting gives a negative id and is skipped. Values are
    // compared exactly, so even the smallest change of a crossfading setting counts as a change of
    // the audio path.
    for (uint32_t control = 0; control < zd::plugin::kControlCount; ++control) {
        const zd::plugin::ControlDescriptor& c = zd::plugin::controlDescriptor(control);
        const int id = deess_setting_by_name(c.symbol);
        if (c.crossfades && id >= 0 && deess_setting_get(&a, id) != deess_setting_get(&b, id)) return true;
    }
    return a.q != b.q || a.detection != b.detection;
}

// The fade's mix of two outputs, in single precision as the plugins mix; 16-bit samples are mixed on the
// engine's scale and rounded back to the nearest integer.
float mixed(float from, float to, float m) { return m == 1.0f ? to : from + m * (to - from); }
// Halfway from 100 to 200 gives 150 / 32768 on the float scale and 150 after rounding. A tie goes
// to the even integer in the default rounding mode, so halfway from 0 to 1 gives 0. The clamp
// comes before the cast because converting an out-of-range float to int16_t is undefined.
int16_t mixed(int16_t from, int16_t to, float m) {
    // A finished fade returns the new sample untouched, without the trip through float.
    if (m == 1.0f) return to;
    const float v = mixed(static_cast<float>(from) * 0x1p-15f, static_cast<float>(to) * 0x1p-15f, m);
    const float k = std::nearbyint(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(k, -32768.0f, 32767.0f));
}

// The four sample types an array may hold. Int16 and Float32 are processed in place in their own
// type; Int32 and Float64 go through a float buffer and are converted back.
enum class SampleType { Int16, Int32, Float32, Float64 };

// Puts one detector's figures under the keys of deess's report.
// A listen run applied no reduction: its reduction figures are None, as deess's report has them null.
void putFigures(py::dict& d, const deess::Figures::Detector& x, bool listen) {
    // The detector's peak is a measurement of the input side and is given in a listen run too;
    // only the three figures about reduction depend on `listen`.
    d["detectorPeakDb"] = x.detectorPeakDb;
    d["largestReductionDb"] = listen ? py::none() : py::cast(x.largestReductionDb);
    d["averageReductionDb"] = listen ? py::none() : py::cast(x.averageReductionDb);
    d["reducingShare"] = listen ? py::none() : py::cast(x.reducingShare);
}

// Folds finished stretches into sums and peaks, so memory stays constant however long the stream
// runs. A stretch must be added once, and with the design it was processed under; the caller
// clears the stream's stretches afterwards, or they would be counted again.
struct Totals {
    // `all` pools every detector, while `each` is filled only when there are two. The last two
    // arguments of DetectorSums::add are a half-open range of detectors: 0, 2 takes both, and 1, 2
    // takes the second alone.
    deess::DetectorSums all, each[2];
    // Linear peaks per channel, not decibels; Core::report converts them.
    float outputPeak[2] = {0.0f, 0.0f};
    // The meters of the last block: over the stretches it touched.
    float blockEnvelope = 0.0f, blockGain = 1.0f;

    void add(const std::vector<deess::Stretch>& stretches, const DeessDesign& design, int detectors) {
        for (const deess::Stretch& s : stretches) {
            all.add(s, design, 0, detectors);
            if (detectors == 2)
                for (int d = 0; d < 2; ++d)
                    each[d].add(s, design, d, d + 1);
            // Both entries are updated whatever the channel count, and the report reads only as
            // many as the stream has channels.
            for (int c = 0; c < 2; ++c)
                outputPeak[c] = std::max(outputPeak[c], s.outputPeak[c]);
            for (int d = 0; d < detectors; ++d) {
                // The highest envelope but the lowest gain, as the smallest gain is the deepest
                // reduction. This is why the envelope starts at 0 and the gain at 1: a block
                // without reduction then reads as unity gain.
                blockEnvelope = std::max(blockEnvelope, s.envelopePeak[d]);
                blockGain = std::min(blockGain, s.minGain[d]);
            }
        }
    }
};

// With one channel there is nothing to link, so "mono" is reported whatever the stereo setting
// says.
const char* stereoName(const DeessSettings& s, int channels) {
    return channels == 1 ? "mono" : row(DEESS_SETTING_STEREO).choices[s.stereo];
}

// Joins the engine's stream to its designs and running totals. run() cuts a block into chunks,
// chunk() processes and counts each one, and report() and the meters read what they left. The
// class takes no lock, so whoever owns it must keep calls from overlapping: DeEsser does so with
// its busy flag, and process() uses a Core of its own.
class Core {
public:
    // The stereo mode is copied from the first settings and used for every later restart, so it
    // stays fixed for the life of the object.
    Core(double rate, int channels, const DeessDesign& d, const DeessSettings& s)
        : rate_(rate), channels_(channels), stereo_(s.stereo) {
        member_.name = "compiled in";
        member_.mono = DSprocMono;
        member_.stereo = DSSproc;
        // The design and the settings have to be in place before restart(), which builds the
        // stream from them.
        slots_[0] = d;
        settings_ = s;
        restart();
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // In effect from the next block (at once if nothing has been processed yet).
    void request(const DeessDesign& d, const DeessSettings& s) {
        nextSettings_ = s;
        slots_[nextSlot()] = d;
        pending_ = true;
        // Before the first frame there is no earlier output to stay continuous with, so the switch
        // is made at once and without a fade.
        if (frames_ == 0 && !fade_) takeNext(false);
    }
    // The settings of the latest design asked for.
    const DeessSettings& settings() const { return pending_ ? nextSettings_ : settings_; }

    void reset() {
        // restart() builds the new stream from the current design and settings, so the switch has
        // to come before it. No fade is needed, as the old stream is thrown away.
        if (pending_) takeNext(false);
        restart();
    }

    // Interleaved samples of `frames` frames, processed in place. Runs without the GIL.
    void run(void* samples, long long frames, SampleType type, int bits) {
        // An empty block does not trigger a switch. The test stands outside the loop, so a design
        // changes at the start of a block and never between two of its chunks.
        if (pending_ && !fade_ && frames > 0) takeNext(true);
        // The meters describe one block and start afresh here, while the sums in the same object
        // go on. After an empty block they stay at these values: zero envelope and unity gain.
        totals_.blockEnvelope = 0.0f;
        totals_.blockGain = 1.0f;
        long long done = 0;
        // Working in chunks keeps the conversion buffers at a fixed size and the list of finished
        // stretches short. With 64-frame stretches a chunk is 1024 frames, so a block of 2500
        // frames is processed as 1024, 1024 and 452.
        while (done < frames) {
            const int count = static_cast<int>(std::min<long long>(frames - done, kChunkFrames));
            // Both factors are widened before the multiplication, so the sample offset of a long
            // stereo block is not limited by the range of int.
            const size_t first = static_cast<size_t>(done) * channels_,
                         n = static_cast<size_t>(count) * channels_;
            switch (type) {
            case SampleType::Int16:
                chunk(static_cast<int16_t*>(samples) + first, count, old16_);
                break;
            case SampleType::Float32:
                chunk(static_cast<float*>(samples) + first, count, oldFloat_);
                break;
            case SampleType::Int32: {
                int32_t* at = static_cast<int32_t*>(samples) + first;
                for (size_t i = 0; i < n; ++i)
                    scratch_[i] = deess::toFloat(at[i]);
                chunk(scratch_.data(), count, oldFloat_);
                // The way back needs the PCM width: `bits` tells toInt whether the 32-bit integers
                // hold 24-bit or 32-bit samples.
                for (size_t i = 0; i < n; ++i)
                    at[i] = deess::toInt(scratch_[i], bits);
                break;
            }
            case SampleType::Float64: {
                // As libsndfile reads a double file as floats and writes them back: rounded once, then
                // widened exactly.
                double* at = static_cast<double*>(samples) + first;
                for (size_t i = 0; i < n; ++i)
                    scratch_[i] = static_cast<float>(at[i]);
                chunk(scratch_.data(), count, oldFloat_);
                for (size_t i = 0; i < n; ++i)
                    at[i] = scratch_[i];
                break;
            }
            }
            done += count;
            frames_ += count;
        }
        // The stretch in progress counts towards this block's meters too.
        if (frames > 0) {
            // finish() is called on a copy, so the real stream keeps its open stretch and carries
            // on with it in the next block. chunk() has already cleared the finished stretches, so
            // the copy holds just the remainder.
            deess::Stream partial = *stream_;
            partial.finish();
            // Fresh totals, of which only the two meters are taken over. Adding the open stretch
            // to the running sums as well would count it a second time once it is complete.
            Totals t;
            t.add(partial.stretches(), current(), detectors());
            totals_.blockEnvelope = std::max(totals_.blockEnvelope, t.blockEnvelope);
            totals_.blockGain = std::min(totals_.blockGain, t.blockGain);
        }
    }

    // The figures so far, under the keys of deess's report; the stretch in progress counts as deess
    // counts a file's last, partial one.
    py::dict report() const {
        // Everything is worked out on copies of the totals and the stream, so a report can be
        // asked for at any point, as often as wanted, without disturbing the audio or the later
        // figures.
        Totals t = totals_;
        deess::Stream partial = *stream_;
        partial.finish();
        t.add(partial.stretches(), current(), detectors());
        py::dict d;
        d["sampleRate"] = rate_;
        d["channels"] = channels_;
        d["frames"] = frames_;
        // The settings shown are those the processed audio was made with. Between set() and the
        // next block they can differ from the `settings` property, which already gives the ones
        // asked for.
        d["frequencyHz"] = settings_.frequency;
        d["frequencyFoundHz"] = py::none(); // process() fills it in for frequency_hz="auto"
        d["splitFrequencyHz"] = current().splitFrequency;
        d["thresholdDb"] = settings_.thresholdDb;
        putFigures(d, t.all.figures(current()), settings_.listen != 0);
        // There is a figure per channel only when each channel has a detector of its own;
        // otherwise the perChannel key is left out entirely.
        if (detectors() == 2) {
            py::list each;
            for (int c = 0; c < 2; ++c) {
                py::dict x;
                putFigures(x, t.each[c].figures(current()), settings_.listen != 0);
                each.append(x);
            }
            d["perChannel"] = each;
        }
        d["stereo"] = stereoName(settings_, channels_);
        d["delta"] = settings_.delta != 0;
        py::list peaks, clipped;
        for (int c = 0; c < channels_; ++c) {
            const double p = t.outputPeak[c];
            // Full scale, 1.0, gives 0 dB and 0.5 gives about -6.02 dB. A peak of zero becomes
            // minus infinity without calling log10 on it.
            peaks.append(p > 0.0 ? 20.0 * std::log10(p) : -HUGE_VAL);
            clipped.append(stream_->clipped(c));
        }
        d["outputPeakDb"] = peaks;
        d["clippedSamples"] = clipped;
        return d;
    }

    // The meter is kept as a linear gain and converted on reading. A design asked for since the
    // last block is not yet the current one, so the conversion uses the design under which that
    // block ended.
    double blockReductionDb() const { return deess_heard_reduction_db(&current(), totals_.blockGain); }
    double blockDetectorDb() const { return deess_detector_level_db(&current(), totals_.blockEnvelope); }
    long long frames() const { return frames_; }
    int channels() const { return channels_; }
    double rate() const { return rate_; }
    int stereo() const { return stereo_; }

private:
    // A whole number of settle stretches. The buffers sized in restart() hold exactly this many
    // frames, so chunk() must not be given more.
    static constexpr int kChunkFrames = 16 * DEESS_SETTLE_FRAMES;

    const DeessDesign& current() const { return slots_[current_]; }
    int detectors() const { return stream_->detectors(); }
    int nextSlot() const {
        for (int i = 0; i < 3; ++i)
            if (i != current_ && i != old_) return i;
        return 0;
    }

    // Begins a new stream with the design and settings now in use, and clears the fade, the totals
    // and the frame count. The buffers get their full size here, so run() does not have to grow
    // them.
    void restart() {
        fade_.reset();
        old_ = -1;
        stream_.emplace(member_, current(), channels_, stereo_, settings_.delta != 0);
        totals_ = Totals{};
        frames_ = 0;
        const size_t n = static_cast<size_t>(kChunkFrames) * channels_;
        scratch_.resize(n);
        old16_.resize(n);
        oldFloat_.resize(n);
    }

    void takeNext(bool fade) {
        const int next = nextSlot();
        if (fade && changesAudioPath(settings_, nextSettings_)) {
            // The copy has to be taken before redesign() below. Both streams then start from the
            // same filter state, and only the one in stream_ gets the new design.
            fade_.emplace(*stream_); // goes on with the old design
            old_ = current_;
            fadeMix_ = 0.0f;
            // The amount the mix grows per frame. With the 10 ms the help text gives, a rate of
            // 48000 Hz makes the fade 480 frames long and the step 1/480.
            fadeStep_ = static_cast<float>(1.0 / (zd::plugin::kDesignFadeSeconds * rate_));
        }
        current_ = next;
        settings_ = nextSettings_;
        // The running stream is given the new design and is not rebuilt, so it goes on from where
        // it was. A change that leaves the audio path alone needs no more than this.
        stream_->redesign(current());
        stream_->setDelta(settings_.delta != 0);
        pending_ = false;
    }

    template <typename Sample> void chunk(Sample* at, int count, std::vector<Sample>& old) {
        const size_t n = static_cast<size_t>(count) * channels_;
        // The input is saved first because process() overwrites it in place, and the old design
        // needs the same samples.
        if (fade_) std::copy(at, at + n, old.data());
        stream_->process(at, count);
        // Figures and meters are taken from the stream with the new design. The stretches of the
        // fading one are dropped below, or the same frames would be counted twice.
        totals_.add(stream_->stretches(), current(), detectors());
        stream_->clearStretches();
        if (!fade_) return;
        // The old stream runs over the whole chunk even if the fade ends within it. From that
        // frame on the mix is 1, and mixed() returns the new sample alone.
        fade_->process(old.data(), count);
        fade_->clearStretches();
        for (int i = 0; i < count; ++i) {
            // The mix moves once per frame, so both channels of a frame get the same weight. The
            // first frame already gets one step and not 0. The last step is set to exactly 1.0f,
            // which makes the equality tests here and in mixed() reliable despite the rounding of
            // the repeated addition.
            fadeMix_ = fadeMix_ + fadeStep_ < 1.0f ? fadeMix_ + fadeStep_ : 1.0f;
            for (int c = 0; c < channels_; ++c)
                at[i * channels_ + c] = mixed(old[i * channels_ + c], at[i * channels_ + c], fadeMix_);
        }
        if (fadeMix_ == 1.0f) {
            fade_.reset();
            old_ = -1;
        }
    }

    double rate_;
    int channels_;
    int stereo_;
    deess::Member member_;
    DeessDesign slots_[3]; // the design in use, the one faded from, the one asked for next
    int current_ = 0, old_ = -1;
    // nextSettings_ has a meaning only while pending_ is true; settings() picks between the two by
    // that flag.
    DeessSettings settings_{}, nextSettings_{};
    bool pending_ = false;
    // stream_ is filled by restart() before the constructor ends and is never empty afterwards.
    // fade_ holds a stream only while a fade is running, so testing it is how the code asks
    // whether one is.
    std::optional<deess::Stream> stream_, fade_;
    float fadeMix_ = 1.0f, fadeStep_ = 0.0f;
    Totals totals_;
    long long frames_ = 0;
    // Two separate float buffers, since int32 and float64 audio needs both at once during a fade:
    // scratch_ holds the converted samples being processed, oldFloat_ the untouched input for the
    // old design.
    std::vector<float> scratch_, oldFloat_;
    std::vector<int16_t> old16_;
};

// ---- Arrays in and out.

struct Audio {
    py::array out; // a C-ordered copy of the input, processed in place
    SampleType type;
    long long frames;
    int channels;
    // The width of the PCM in the samples. It matters for the conversion of int32 alone; int16
    // gets 16 and the other types 32.
    int bits;
};

// Checks the array and copies it; nothing of the caller's is written.
Audio takeAudio(py::handle object, py::handle bitsArgument, std::optional<int> expectChannels) {
    if (!py::isinstance<py::array>(object))
        raise(PyExc_TypeError, "audio: expected a numpy array, not " + typeName(object));
    py::array a = py::reinterpret_borrow<py::array>(object);
    const py::dtype dt = a.dtype();
    // Kind and size together pick the type: 'i' means signed, so unsigned integers are refused.
    // Byte order is not looked at here, and an array in the other order is converted by the copy
    // below.
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    Audio r{};
    if (kind == 'i' && size == 2)
        r.type = SampleType::Int16;
    else if (kind == 'i' && size == 4)
        r.type = SampleType::Int32;
    else if (kind == 'f' && size == 4)
        r.type = SampleType::Float32;
    else if (kind == 'f' && size == 8)
        r.type = SampleType::Float64;
    else
        raise(PyExc_TypeError,
              "audio: dtype " + std::string(py::str(static_cast<py::handle>(dt))) +
                  " is not supported (int16, int32, float32 or float64, as soundfile reads)");

    if (a.ndim() == 1) {
        r.frames = a.shape(0);
        r.channels = 1;
    } else if (a.ndim() == 2) {
        r.frames = a.shape(0);
        // The count is capped before it is narrowed to int, so a huge second dimension cannot wrap
        // round to a small number. The test that follows uses the full shape.
        r.channels = static_cast<int>(std::min<py::ssize_t>(a.shape(1), 1000000));
        if (a.shape(1) > 2 || a.shape(1) < 1) {
            const std::string shape =
                "(" + std::to_string(a.shape(0)) + ", " + std::to_string(a.shape(1)) + ")";
            // An array such as (2, 48000) is most likely transposed and gets a hint that says so,
            // while (48000, 6) gets the plain message. A (2, 2) array cannot be told apart and is
            // read as two frames of stereo. Zero frames are accepted, zero channels are not.
            if (a.shape(0) <= 2 && a.shape(1) > 2)
                raise(PyExc_TypeError,
                      "audio: shape " + shape +
                          " reads as channels by frames; arrays are (frames, channels) as soundfile "
                          "gives them: pass audio.T");
            raise(PyExc_TypeError, "audio: shape " + shape + ": only mono and stereo are supported");
        }
    } else {
        raise(PyExc_TypeError,
              "audio: " + std::to_string(a.ndim()) + " dimensions; expected (frames,) or (frames, channels)");
    }
    // Set only for a stream, whose channel count is fixed. A mono stream takes both (frames,) and
    // (frames, 1), as the two give one channel.
    if (expectChannels && r.channels != *expectChannels)
        raise(PyExc_TypeError, "block: " + std::to_string(r.channels) + " channel" +
                                   (r.channels == 1 ? "" : "s") + ", but this DeEsser was made for " +
                                   std::to_string(*expectChannels));

    r.bits = r.type == SampleType::Int16 ? 16 : 32;
    if (!bitsArgument.is_none()) {
        if (r.type != SampleType::Int32)
            raise(PyExc_ValueError, "bits: applies to int32 samples only (24- or 32-bit PCM)");
        // True and False count as integers to Python, so they are ruled out by name; numpy
        // integers pass through their index method.
        if (!PyIndex_Check(bitsArgument.ptr()) || PyBool_Check(bitsArgument.ptr()))
            raise(PyExc_TypeError, "bits: expected 24 or 32, not " + typeName(bitsArgument));
        PyObject* index = PyNumber_Index(bitsArgument.ptr());
        if (index == nullptr) throw py::error_already_set();
        // PyNumber_Index returns a new reference. reinterpret_steal takes it over, so it is
        // released on every way out, including the errors below.
        const long b = py::cast<long>(py::reinterpret_steal<py::object>(index));
        if (b != 24 && b != 32)
            raise(PyExc_ValueError, "bits: " + std::to_string(b) + " is neither 24 nor 32");
        r.bits = static_cast<int>(b);
    }

    // A native, C-ordered copy with the input's shape. numpy converts what is not laid out so (and may
    // return the input itself, or a view of it, when it is): the caller's memory is never written.
    py::array laid = py::module_::import("numpy").attr("ascontiguousarray")(
        a, py::arg("dtype") = dt.attr("newbyteorder")("="));
    // The same data address means that numpy made no copy, and the engine would then write into
    // the caller's array. A new array is filled instead. A plain memcpy is enough, because both
    // are contiguous with the same type and shape.
    if (laid.data() == a.data()) {
        std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
        r.out = py::array(laid.dtype(), shape);
        std::memcpy(r.out.mutable_data(), laid.data(), static_cast<size_t>(laid.nbytes()));
    } else {
        r.out = laid;
    }
    if (r.bits == 24) {
        const int32_t* s = static_cast<const int32_t*>(r.out.data());
        const size_t n = static_cast<size_t>(r.frames) * r.channels;
        bool ok = true;
        {
            py::gil_scoped_release release;
            // Tests the lowest byte of each sample and stops at the first that is not zero. The
            // sample 0x12345600 passes, and so does -256, whose low byte is zero too; the value 1
            // fails. The scan goes over the copy, so other Python threads can run meanwhile.
            for (size_t i = 0; i < n && ok; ++i)
                ok = (s[i] & 0xFF) == 0;
        }
        if (!ok)
            raise(PyExc_ValueError,
                  "bits: 24-bit PCM as soundfile reads it into int32 has its low 8 bits zero "
                  "(left-justified); these samples are not");
    }
    return r;
}

} // namespace

namespace {

// ---- Help texts and SETTINGS from the table.

std::string settingLine(int id) {
    // Builds one help line in the form "keyword: help (range); default value", then a note and the
    // meaning of 0 where the table has them. The library formats the default, but choices are
    // quoted and switches written as True or False, the way a Python caller types them.
    const DeessSettingInfo& r = row(id);
    char range[160], value[64];
    deess_setting_describe_range(id, range, sizeof range);
    deess_setting_format(id, r.defaultValue, value, sizeof value);
    std::string line = std::string("    ") + r.keyword + ": " + r.help + " (" + range + "); default " +
                       (r.kind == DEESS_KIND_CHOICE   ? std::string("'") + value + "'"
                        : r.kind == DEESS_KIND_SWITCH ? std::string(r.defaultValue != 0 ? "True" : "False")
                                                      : std::string(value));
    if (r.defaultNote) line += std::string(", ") + r.defaultNote;
    if (r.zeroMeaning) line += std::string("; 0: ") + r.zeroMeaning;
    return line + "\n";
}

std::string settingsHelp(bool changing) {
    std::string s = "Settings (keyword arguments; None keeps the default):\n";
    s += "    preset: start from a preset (" + presetList() +
         ") instead of the defaults; the other keywords "
         "override it\n";
    // The text for set() passes `changing` as true and leaves out the settings that applyKeywords
    // would refuse there.
    for (int id = 0; id < deess_setting_count(); ++id)
        if (!changing || !fixedForStream(id)) s += settingLine(id);
    s += "A bad setting raises ValueError naming the keyword, a wrong type TypeError.\n";
    return s;
}

py::tuple settingsTable() {
    py::list rows;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = row(id);
        py::dict d;
        d["keyword"] = r.keyword;
        d["name"] = r.name;
        d["option"] = std::string("--") + r.option;
        // Indexed directly by the row's kind, so the order of these names must follow the values
        // of the DEESS_KIND constants.
        const char* kinds[] = {"number", "choice", "switch"};
        d["kind"] = kinds[r.kind];
        d["unit"] = r.unit;
        d["help"] = r.help;
        py::list choices;
        // Rows without choices have a null array, which gives an empty tuple. The null test must
        // come before the first element is read.
        for (int i = 0; r.choices != nullptr && r.choices[i] != nullptr; ++i)
            choices.append(r.choices[i]);
        d["choices"] = py::tuple(choices);
        d["minimum"] = r.minimum;
        d["maximum"] = r.maximum;
        // The table holds each default as a double; a choice is turned into its name and a switch
        // into a bool, so the entry can be passed back as a keyword argument.
        if (r.kind == DEESS_KIND_CHOICE)
            d["default"] = r.choices[static_cast<int>(r.defaultValue)];
        else if (r.kind == DEESS_KIND_SWITCH)
            d["default"] = r.defaultValue != 0;
        else
            d["default"] = r.defaultValue;
        d["default_note"] = r.defaultNote ? py::str(r.defaultNote) : py::object(py::none());
        d["zero_means"] = r.zeroMeaning ? py::str(r.zeroMeaning) : py::object(py::none());
        rows.append(d);
    }
    return py::tuple(rows);
}

// The settings in effect, under their keywords.
py::dict settingsDict(const DeessSettings& s) {
    py::dict d;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = row(id);
        // Read back from the finished settings and not from the keywords, so values that came from
        // the preset or the defaults are included.
        const double v = deess_setting_get(&s, id);
        if (r.kind == DEESS_KIND_CHOICE)
            d[r.keyword] = r.choices[static_cast<int>(v)];
        else if (r.kind == DEESS_KIND_SWITCH)
            d[r.keyword] = v != 0;
        else
            d[r.keyword] = v;
    }
    return d;
}

// ---- The streaming object.

class DeEsser {
public:
    DeEsser(py::handle rate, py::handle channels, const py::kwargs& keywords)
        : channels_(channelCount(channels)) {
        // Passing `starting` as true lets the stereo setting through, which set() refuses later.
        // The core is created last, once the keywords, the rate and the design have all been
        // accepted.
        applyKeywords(request_, keywords, "DeEsser", true);
        const double sr = sampleRate(rate);
        DeessSettings s;
        DeessDesign d;
        design(request_, sr, s, d);
        core_.emplace(sr, channels_, d, s);
    }

    py::array process(py::handle block, py::handle bits) {
        // Taken while the GIL is still held and given back after it has been regained, since it is
        // declared outside the inner block. Another thread can get in while the engine runs, and
        // it then meets the flag.
        Busy busy(busy_);
        // All checks on the block happen before the engine sees it, so a refused block leaves the
        // stream where it was.
        Audio a = takeAudio(block, bits, channels_);
        {
            py::gil_scoped_release release;
            core_->run(a.out.mutable_data(), a.frames, a.type, a.bits);
        }
        return a.out;
    }

    // Designs at once; the new design takes effect with the next block. On a bad setting nothing changes.
    void set(const py::kwargs& keywords) {
        Busy busy(busy_);
        // The keywords are applied to a copy, and neither the request nor the core is touched
        // until design() has returned. Starting from the stored request is what lets the settings
        // that are not named keep their values.
        Request next = request_;
        applyKeywords(next, keywords, "set", false);
        DeessSettings s;
        DeessDesign d;
        design(next, core_->rate(), s, d);
        request_ = next;
        core_->request(d, s);
    }

    void reset() {
        Busy busy(busy_);
        core_->reset();
    }
    py::dict report() {
        Busy busy(busy_);
        return core_->report();
    }
    py::dict settings() {
        Busy busy(busy_);
        return settingsDict(core_->settings());
    }
    double reductionDb() {
        Busy busy(busy_);
        return core_->blockReductionDb();
    }
    double detectorDb() {
        Busy busy(busy_);
        return core_->blockDetectorDb();
    }
    long long frames() {
        Busy busy(busy_);
        return core_->frames();
    }
    // The rate and the channel count never change after construction, so these two are read
    // without the busy flag and work while another thread is processing.
    double rate() const { return core_->rate(); }
    int channels() const { return channels_; }

private:
    // One thread at a time: a second one gets an error instead of a corrupted stream.
    class Busy {
    public:
        explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
            // exchange() sets the flag and returns its earlier value in one step, so two threads
            // cannot both find it free. When this throws, the destructor does not run, and the
            // flag stays set for the thread that owns it.
            if (flag_.exchange(true))
                raise(PyExc_RuntimeError,
                      "DeEsser: in use by another thread; give each thread its own DeEsser");
        }
        // Runs on exceptions too, so a call that fails does not leave the object locked.
        ~Busy() { flag_ = false; }

    private:
        std::atomic<bool>& flag_;
    };

    static int channelCount(py::handle value) {
        // A bool is a kind of int to Python, and without the second test True would pass as one
        // channel.
        if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
            raise(PyExc_TypeError, "channels: expected 1 or 2, not " + typeName(value));
        const long c = PyLong_AsLong(value.ptr());
        if (c != 1 && c != 2)
            raise(PyExc_ValueError, "channels: " + std::to_string(c) + " is neither 1 nor 2");
        return static_cast<int>(c);
    }

    // Guards core_ and request_: a method that reads or changes either constructs a Busy first,
    // apart from the getters for the fixed rate and channel count.
    std::atomic<bool> busy_{false};
    int channels_;
    // What has been asked for so far, kept so that set() can change single keywords and design
    // again from the whole.
    Request request_;
    std::optional<Core> core_;
};

// The analysis pass of frequency_hz="auto" over the whole array, on the samples as the engine reads them.
double frequencyOf(const Audio& a, double rate, double fallback) {
    // One finder is fed the whole signal in pieces and keeps its measurements between them. The
    // function touches no Python reference counts, as its caller has released the GIL.
    DeessFrequencyFinder finder;
    deess_frequency_init(&finder, rate);
    const int c = a.channels;
    std::vector<float> scratch;
    for (long long done = 0; done < a.frames;) {
        const int count = static_cast<int>(std::min<long long>(a.frames - done, 65536));
        const size_t first = static_cast<size_t>(done) * c, n = static_cast<size_t>(count) * c;
        if (a.type == SampleType::Int16) {
            const int16_t* at = static_cast<const int16_t*>(a.out.data()) + first;
            // The samples are interleaved: the second channel starts one sample after the first,
            // and both advance by the channel count. For mono the second pointer is null.
            deess_frequency_measure_int16(&finder, at, c == 2 ? at + 1 : nullptr, c, count);
        } else if (a.type == SampleType::Float32) {
            const float* at = static_cast<const float*>(a.out.data()) + first;
            deess_frequency_measure(&finder, at, c == 2 ? at + 1 : nullptr, c, count);
        } else {
            // int32 and float64 are converted piece by piece with the conversions Core::run uses,
            // so the search hears what the engine will process. At most 65536 frames are held in
            // this buffer at a time.
            scratch.resize(n);
            for (size_t i = 0; i < n; ++i)
                scratch[i] = a.type == SampleType::Int32
                                 ? deess::toFloat(static_cast<const int32_t*>(a.out.data())[first + i])
                                 : static_cast<float>(static_cast<const double*>(a.out.data())[first + i]);
            deess_frequency_measure(&finder, scratch.data(), c == 2 ? scratch.data() + 1 : nullptr, c, count);
        }
        done += count;
    }
    return deess_frequency_found(&finder, fallback);
}

py::tuple processArray(py::handle audio, py::handle rate, py::handle bits, const py::kwargs& keywords) {
    Request request;
    applyKeywords(request, keywords, "process", true);
    const double sr = sampleRate(rate);
    Audio a = takeAudio(audio, bits, std::nullopt);
    DeessSettings s;
    DeessDesign d;
    // Stays 0 unless the automatic search runs; the report turns that 0 into None.
    double found = 0.0;
    if (request.overrides.autoFrequency) {
        // Checked at every rate before the pass, as any other setting; then found and set.
        design(request, sr, s, d);
        {
            py::gil_scoped_release release;
            found = frequencyOf(a, sr, s.frequency);
        }
        // From here on the request looks as if the caller had passed the found frequency as a
        // number, and the design below treats it the same way.
        request.overrides.autoFrequency = false;
        request.overrides.values[DEESS_SETTING_FREQUENCY] = found;
    }
    design(request, sr, s, d);
    // The core is local to this call, so calls from several threads share nothing and need no busy
    // flag.
    Core core(sr, a.channels, d, s);
    {
        py::gil_scoped_release release;
        core.run(a.out.mutable_data(), a.frames, a.type, a.bits);
    }
    py::dict report = core.report();
    report["frequencyFoundHz"] = found > 0.0 ? py::cast(found) : py::none();
    return py::make_tuple(a.out, report);
}

std::string pathText(py::handle path, const char* what) {
    // os.fspath accepts a str or a path object. It also returns bytes for a bytes path, which the
    // next line refuses.
    py::object p = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(p)) raise(PyExc_TypeError, std::string(what) + ": expected a str path");
    return py::str(p);
}

[[noreturn]] void raiseOSError(PyObject* type, int error, const std::string& text, const std::string& file) {
    // Given a tuple of number, text and file name, OSError and its subclasses fill in errno,
    // strerror and filename, so Python callers can test them as with a built-in file error.
    PyErr_SetObject(type, py::make_tuple(error, text, file).ptr());
    throw py::error_already_set();
}

py::dict processFile(py::handle input, py::handle output, bool force, const py::kwargs& keywords) {
    Request request;
    applyKeywords(request, keywords, "process_file", true);
    const std::string in = pathText(input, "input"), out = pathText(output, "output");
    deess::JobOptions options;
    // The overrides keep a pointer into request's preset string, so `request` has to stay alive
    // and unchanged until runJob has returned.
    options.overrides = request.resolved();
    options.force = force;

    // A setting the file's rate cannot take is a ValueError, as every bad setting here; what else fails is
    // the file's, and deess's message says what.
    {
        DeessSettings s;
        DeessDesign d;
        // Checked before the file is opened, so a setting that is bad at every rate raises
        // ValueError even when the input is missing or unreadable.
        const DeessSettings everywhere = request.settings(192000.0);
        char message[256];
        if (deess_validate(&everywhere, message, sizeof message) != DEESS_OK)
            raise(PyExc_ValueError, keywordMessage(message));
        SF_INFO info{};
        // A file that does not open is passed over here and left to the checks and the job below,
        // which report it. One that opens is needed for its rate alone and is closed before
        // design(), which may throw and would otherwise leave the handle open.
        if (SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info)) {
            sf_close(f);
            design(request, info.samplerate, s, d);
        }
    }
    struct stat inStat {};
    if (stat(in.c_str(), &inStat) != 0 && errno == ENOENT)
        raiseOSError(PyExc_FileNotFoundError, ENOENT, std::strerror(ENOENT), in);
    struct stat outStat {};
    // The device and inode numbers tell whether the output is the input under another name. In
    // that case this check stands aside, so the caller does not get advice to pass force=True; the
    // job deals with it.
    if (!force && stat(out.c_str(), &outStat) == 0 &&
        !(outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino))
        raiseOSError(PyExc_FileExistsError, EEXIST, "exists (pass force=True to replace it)", out);

    deess::Member member;
    member.name = "compiled in";
    member.mono = DSprocMono;
    member.stereo = DSSproc;
    deess::Progress progress;
    deess::JobResult result;
    {
        py::gil_scoped_release release;
        result = deess::runJob(options, member, {in, out, ""}, progress);
    }
    // The job's failures carry a message but no error number, so they become a plain OSError.
    if (!result.ok) raise(PyExc_OSError, result.error);
    // What a low rate changed, as deess says it on stderr.
    if (!result.note.empty() && PyErr_WarnEx(PyExc_UserWarning, result.note.c_str(), 1) != 0)
        throw py::error_already_set();

    const deess::Figures& f = result.figures;
    py::dict d;
    d["input"] = f.input;
    d["output"] = f.output;
    d["format"] = f.format;
    d["sampleRate"] = f.sampleRate;
    d["channels"] = f.channels;
    d["frames"] = f.frames;
    d["frequencyHz"] = f.frequency;
    d["frequencyFoundHz"] = f.frequencyFound > 0.0 ? py::cast(f.frequencyFound) : py::none();
    d["splitFrequencyHz"] = f.splitFrequency;
    d["thresholdDb"] = f.thresholdDb;
    // The four figures are matched to the Detector fields by position, so their order counts. The
    // keys in this function repeat those of Core::report; a key added or renamed in one place has
    // to be changed in the other as well.
    putFigures(d, {f.detectorPeakDb, f.largestReductionDb, f.averageReductionDb, f.reducingShare}, f.listen);
    if (f.detectors == 2) {
        py::list each;
        for (int c = 0; c < 2; ++c) {
            py::dict x;
            putFigures(x, f.perDetector[c], f.listen);
            each.append(x);
        }
        d["perChannel"] = each;
    }
    d["stereo"] = f.channels == 1 ? "mono" : row(DEESS_SETTING_STEREO).choices[f.stereo];
    d["delta"] = f.delta;
    py::list peaks, clipped;
    for (int c = 0; c < f.channels; ++c) {
        // These peaks are already in decibels, unlike the linear ones in Totals, and go into the
        // report as they are.
        peaks.append(f.outputPeakDb[c]);
        clipped.append(f.clipped[c]);
    }
    d["outputPeakDb"] = peaks;
    d["clippedSamples"] = clipped;
    return d;
}

} // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The de-esser engine, compiled in; use the zd_deess package.";
    // The docstrings carry their own signature lines, with the keywords as users pass them.
    py::options options;
    // Holds for as long as the options object lives, which is to the end of the module's
    // initialisation, so it covers every definition below.
    options.disable_function_signatures();
    // Built once from the table at import and put into three docstrings; set() has a text of its
    // own without the fixed settings.
    const std::string settings = settingsHelp(false);
    const std::string figures =
        "The report holds the figures deess --report writes, under the same keys: sampleRate, channels, "
        "frames, frequencyHz, splitFrequencyHz (the split used; 0 in wide mode), thresholdDb, detectorPeakDb "
        "(the largest detection-band level, dBFS; -inf for silence, null in deess's JSON), "
        "largestReductionDb "
        "and averageReductionDb (heard at the sibilant frequency, positive dB; the average over the time "
        "spent "
        "reducing, a 64-frame stretch counting from 0.5 dB), reducingShare (0 to 1), perChannel (unlinked "
        "stereo: those four figures per channel), stereo ('mono', 'linked', 'unlinked' or 'summed'), delta, "
        "outputPeakDb (per channel, dBFS; -inf for silence) and clippedSamples (per channel).\n";

    // Arguments that are not named here arrive in the trailing kwargs, so a new row in the
    // settings table is accepted without a change to the binding. applyKeywords turns away unknown
    // names.
    m.def(
        "process", &processArray, py::arg("audio"), py::arg("sample_rate"), py::kw_only(),
        py::arg("bits") = py::none(),
        ("process(audio, sample_rate, *, bits=None, **settings) -> (audio, report)\n\n"
         "De-esses a whole signal as deess de-esses a file, and returns the output (the input's dtype and "
         "shape; the input is not changed) with its report.\n\n"
         "audio: shaped (frames,) or (frames, channels), one or two channels, as soundfile and scipy give "
         "it. int16 runs through the engine's 16-bit path as deess runs 16-bit files, float32 through its "
         "float path as deess runs float files; int32 (24- and 32-bit PCM as soundfile reads it, "
         "left-justified) and float64 are converted to float and back as deess converts those files.\n"
         "bits: for int32 audio, the width of the PCM it holds, 24 or 32 (default 32): sf.info(path).subtype "
         "'PCM_24' means 24.\n"
         "sample_rate: Hz, 8000 to 192000.\n\n" +
         settings + "\n" + figures + "The GIL is released while the engine runs.")
            .c_str());

    m.def("process_file", &processFile, py::arg("input"), py::arg("output"), py::kw_only(),
          py::arg("force") = false,
          ("process_file(input, output, *, force=False, **settings) -> report\n\n"
           "De-esses an audio file (WAV, FLAC, AIFF, OGG: anything libsndfile reads, mono or stereo) into "
           "output, in the input's format, as deess writes it (no peak chunk: the same bytes). The output is "
           "written beside its target under a temporary name and renamed when complete; an existing file is "
           "replaced only with force=True (else FileExistsError), an output that is the input is refused. A "
           "bad setting raises ValueError, a file that cannot be read or written OSError with deess's "
           "message; a default the file's rate moved is said in a UserWarning, as deess says it.\n\n" +
           settings + "\n" + figures + "The report also carries input, output and format.")
              .c_str());

    py::class_<DeEsser>(
        m, "DeEsser",
        ("DeEsser(sample_rate, channels, **settings)\n\n"
         "A stream de-essed block by block. The output equals process() on the whole signal however the "
         "stream is cut into blocks (settle points every 64 frames from the start, as deess and the plugins "
         "keep them). Settings changed with set() are designed at once and take effect with the next block, "
         "as in the plugins: a change of what is detected, split off or output (frequency_hz, detection, "
         "bandwidth_octaves, q, mode, split_hz, listen, delta) fades from the old output to the new one over "
         "10 ms. stereo is fixed when the object is made. One object serves one thread at a time: a call "
         "while another thread's call runs raises RuntimeError.\n\n" +
         settings)
            .c_str())
        .def(py::init<py::handle, py::handle, const py::kwargs&>(), py::arg("sample_rate"),
             py::arg("channels"))
        .def("process", &DeEsser::process, py::arg("block"), py::kw_only(), py::arg("bits") = py::none(),
             "process(block, *, bits=None) -> block\n\nDe-esses the next block of the stream and returns it "
             "(the "
             "block's dtype and shape; the block is not changed). The dtypes and bits are those of "
             "zd_deess.process(). The GIL is released while the engine runs.")
        .def("set", &DeEsser::set,
             ("set(**settings)\n\nChanges settings from the next block on; the others keep their values. "
              "Designs at once (about a millisecond at 48 kHz); a change of the audio path fades in over 10 "
              "ms, "
              "and one made during such a fade waits for its end. On a bad setting nothing changes.\n\n" +
              settingsHelp(true))
                 .c_str())
        .def("reset", &DeEsser::reset,
             "reset()\n\nStarts a new stream: filters at rest, unity gain, the figures and the frame count "
             "at 0; "
             "the settings stay.")
        .def(
            "report", &DeEsser::report,
            ("report() -> dict\n\nThe figures of the stream so far, as process() reports them.\n\n" + figures)
                .c_str())
        .def_property_readonly(
            "settings", &DeEsser::settings,
            "The settings as set, under their keywords (the preset applied, q and split as "
            "set; in effect from the next block).")
        .def_property_readonly(
            "reduction_db", &DeEsser::reductionDb,
            "Meter: the deepest reduction heard at the sibilant frequency over the 64-frame "
            "stretches the last block touched, dB (0 or negative).")
        .def_property_readonly("detector_db", &DeEsser::detectorDb,
                               "Meter: the highest detection-band level over the 64-frame stretches the last "
                               "block touched, dBFS (-inf for silence).")
        .def_property_readonly("frames", &DeEsser::frames, "Frames processed since the start or reset().")
        .def_property_readonly("sample_rate", &DeEsser::rate, "Hz.")
        .def_property_readonly("channels", &DeEsser::channels, "1 or 2.");

    // Built at import. The outer tuple cannot be changed, and the dictionaries in it are copies,
    // so altering one has no effect on the engine or on the parsing of keywords.
    m.attr("SETTINGS") = settingsTable();
    py::list presets;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        presets.append(*p);
    m.attr("PRESETS") = py::tuple(presets);
    m.attr("SETTLE_FRAMES") = static_cast<int>(DEESS_SETTLE_FRAMES);
}
