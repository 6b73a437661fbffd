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
#include "job.h"
#include "pcm.h"

namespace py = pybind11;

namespace {

// ---- The keyword arguments: one table, read by the parser, the help texts and SETTINGS.

enum class Kind { Number, Choice, Flag, Preset, Stereo };

struct Option {
    const char* name;
    int value;
};

struct Keyword {
    const char* name;
    Kind kind;
    const char* unit;
    const char* help;
    std::optional<double> deess::Overrides::*number = nullptr; // Number: where the value goes
    double DeessSettings::*setting = nullptr;                  // Number: where its default is read
    std::optional<int> deess::Overrides::*choice = nullptr;    // Choice
    Option options[2] = {};                                    // Choice: the names and their values
};

const Keyword kKeywords[] = {
    {"preset", Kind::Preset, "",
     "start from a preset instead of the defaults; the other keywords override it"},
    {"frequency", Kind::Number, "Hz", "sibilant frequency, 1000 Hz up to below Nyquist",
     &deess::Overrides::frequency, &DeessSettings::frequency},
    {"detection",
     Kind::Choice,
     "",
     "detection band: around the frequency, or everything above it",
     nullptr,
     nullptr,
     &deess::Overrides::detection,
     {{"bandpass", DEESS_DETECT_BANDPASS}, {"highpass", DEESS_DETECT_HIGHPASS}}},
    {"bandwidth", Kind::Number, "octaves", "detection bandwidth, band-pass only, 0 to 4",
     &deess::Overrides::bandwidth, &DeessSettings::bandwidth},
    {"q", Kind::Number, "", "detection Q, 0.2 to 20, instead of a bandwidth (default: the bandwidth is used)",
     &deess::Overrides::q, nullptr},
    {"threshold", Kind::Number, "dBFS", "threshold, -80 to 0", &deess::Overrides::threshold,
     &DeessSettings::thresholdDb},
    {"ratio", Kind::Number, "", "ratio above the threshold, 1 to 100", &deess::Overrides::ratio,
     &DeessSettings::ratio},
    {"range", Kind::Number, "dB", "largest reduction, 0 to 40", &deess::Overrides::range,
     &DeessSettings::rangeDb},
    {"knee", Kind::Number, "dB", "soft-knee width, 0 to 24", &deess::Overrides::knee, &DeessSettings::kneeDb},
    {"attack", Kind::Number, "ms", "attack, 63 % point of the whole chain, 0 to 500",
     &deess::Overrides::attack, &DeessSettings::attackMs},
    {"release", Kind::Number, "ms", "release, 63 % point of the whole chain, 0 to 5000",
     &deess::Overrides::release, &DeessSettings::releaseMs},
    {"mode",
     Kind::Choice,
     "",
     "reduce the upper band only (split) or the whole signal (wide)",
     nullptr,
     nullptr,
     &deess::Overrides::mode,
     {{"split", DEESS_MODE_SPLIT}, {"wide", DEESS_MODE_WIDE}}},
    {"split", Kind::Number, "Hz", "split frequency in split mode (default: derived from the frequency)",
     &deess::Overrides::split, nullptr},
    {"listen", Kind::Flag, "", "output the detection band instead (to tune the frequency)"},
    {"summed", Kind::Stereo, "",
     "stereo: detect and reduce the sum of both channels instead of linking them; both outputs then carry "
     "the same signal"},
};

std::string presetList() {
    std::string names;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        names += std::string(names.empty() ? "" : " ") + *p;
    return names;
}

// What the keywords asked for; the settings follow per sample rate, as deess makes them per file.
struct Request {
    deess::Overrides overrides;
    std::string preset;
    bool summed = false;

    DeessSettings settings(double rate) const {
        deess::Overrides o = overrides;
        o.preset = preset.empty() ? nullptr : preset.c_str();
        return deess::makeSettings(o, rate);
    }
};

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string typeName(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// Applies keywords to a request; None leaves a keyword as the preset or the defaults have it.
void applyKeywords(Request& r, const py::dict& keywords, const char* caller, bool stereoAllowed) {
    for (auto [key, value] : keywords) {
        const std::string name = py::str(key);
        const Keyword* k = nullptr;
        for (const Keyword& candidate : kKeywords)
            if (name == candidate.name) k = &candidate;
        if (k == nullptr) {
            std::string names;
            for (const Keyword& candidate : kKeywords)
                names += std::string(names.empty() ? "" : ", ") + candidate.name;
            raise(PyExc_TypeError, std::string(caller) + "() got an unexpected keyword argument '" + name +
                                       "' (settings: " + names + ")");
        }
        if (k->kind == Kind::Stereo && !stereoAllowed)
            raise(PyExc_ValueError, name + ": fixed when the DeEsser is made");
        const bool none = value.is_none();
        switch (k->kind) {
        case Kind::Number: {
            if (none) {
                r.overrides.*(k->number) = std::nullopt;
                break;
            }
            if (PyBool_Check(value.ptr()) ||
                !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
                  py::hasattr(value, "__float__")) ||
                py::isinstance<py::str>(value))
                raise(PyExc_TypeError, name + ": expected a number, not " + typeName(value));
            const double v = PyFloat_AsDouble(value.ptr());
            if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            r.overrides.*(k->number) = v;
            break;
        }
        case Kind::Choice: {
            if (none) {
                r.overrides.*(k->choice) = std::nullopt;
                break;
            }
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError, name + ": expected '" + k->options[0].name + "' or '" +
                                           k->options[1].name + "', not " + typeName(value));
            const std::string text = py::str(value);
            const Option* match = nullptr;
            for (const Option& o : k->options)
                if (text == o.name) match = &o;
            if (match == nullptr)
                raise(PyExc_ValueError, name + ": '" + text + "' is neither " + k->options[0].name + " nor " +
                                            k->options[1].name);
            r.overrides.*(k->choice) = match->value;
            break;
        }
        case Kind::Flag:
        case Kind::Stereo: {
            bool flag = false;
            if (!none) {
                const int truth = PyObject_IsTrue(value.ptr());
                const bool boolean = PyBool_Check(value.ptr()) || typeName(value) == "bool_";
                if (!boolean)
                    raise(PyExc_TypeError, name + ": expected True or False, not " + typeName(value));
                flag = truth == 1;
            }
            if (k->kind == Kind::Flag)
                r.overrides.listen = flag;
            else
                r.summed = flag;
            break;
        }
        case Kind::Preset: {
            if (none) {
                r.preset.clear();
                break;
            }
            if (!py::isinstance<py::str>(value))
                raise(PyExc_TypeError, name + ": expected a preset name, not " + typeName(value));
            const std::string text = py::str(value);
            DeessSettings probe;
            deess_default_settings(&probe, 48000.0);
            if (deess_apply_preset(&probe, text.c_str()) != 0)
                raise(PyExc_ValueError,
                      "preset: unknown preset '" + text + "' (presets: " + presetList() + ")");
            r.preset = text;
            break;
        }
        }
    }
}

double sampleRate(py::handle value) {
    if (PyBool_Check(value.ptr()) || py::isinstance<py::str>(value) ||
        !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) || py::hasattr(value, "__float__")))
        raise(PyExc_TypeError, "sample_rate: expected a number, not " + typeName(value));
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Designs for a rate; a bad setting raises ValueError with the library's message, which names it.
void design(const DeessSettings& settings, DeessDesign& out) {
    char message[256];
    if (deess_design(&settings, &out, message, sizeof message) == DEESS_OK) return;
    std::string text = message;
    if (text.rfind("sample rate:", 0) == 0) text = "sample_rate:" + text.substr(12);
    raise(PyExc_ValueError, text);
}

// ---- One stream through the engine, as deess drives it: calls end at every multiple of
// DEESS_SETTLE_FRAMES frames from the start, where the meters are folded into the figures and reset and the
// state settled. The figures are running totals, so a stream of any length needs no growing storage.
//
// A new design for a running stream takes effect at the start of the next block, as the plugins take it.
// Where it changes the audio path (what is split off, what is detected, or listening), the old design goes
// on from the state as it is and the new one starts from a copy, and the output fades from the old one's
// to the new one's over kDesignFadeSeconds, so that it stays continuous; once the fade is over it is the
// new design's, switched in at that frame. A design set during a fade waits for the fade to end.

constexpr double kDesignFadeSeconds = 0.010;

bool changesAudioPath(const DeessSettings& a, const DeessSettings& b) {
    return a.frequency != b.frequency || a.bandwidth != b.bandwidth || a.q != b.q ||
           a.detection != b.detection || a.mode != b.mode || a.splitFrequency != b.splitFrequency ||
           a.listen != b.listen;
}

// The fade's mix of two outputs, in single precision as the plugins mix; 16-bit samples are mixed on the
// engine's scale and rounded back to the nearest integer.
float mixed(float from, float to, float m) { return m == 1.0f ? to : from + m * (to - from); }
int16_t mixed(int16_t from, int16_t to, float m) {
    if (m == 1.0f) return to;
    const float v = mixed(static_cast<float>(from) * 0x1p-15f, static_cast<float>(to) * 0x1p-15f, m);
    const float k = std::nearbyint(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(k, -32768.0f, 32767.0f));
}

enum class SampleType { Int16, Int32, Float32, Float64 };

struct Totals {
    float envelopePeak = 0.0f;
    float minGain = 1.0f;
    float outputPeak[2] = {0.0f, 0.0f};
    double reducingFrames = 0, reductionSum = 0, allFrames = 0;
    long long clipped[2] = {0, 0};
};

class Core {
public:
    Core(double rate, int channels, bool summed) : rate_(rate), channels_(channels), summed_(summed) {
        reset();
    }

    // In effect at once, without a fade: for a stream that has not started.
    void redesign(const DeessDesign& d, const DeessSettings& s) {
        design_ = d;
        settings_ = s;
        pending_ = false;
    }
    // In effect from the next block (at once if nothing has been processed yet).
    void request(const DeessDesign& d, const DeessSettings& s) {
        if (frames_ == 0 && !fading_) return redesign(d, s);
        next_ = d;
        nextSettings_ = s;
        pending_ = true;
    }
    // The settings of the latest design asked for.
    const DeessSettings& settings() const { return pending_ ? nextSettings_ : settings_; }

    void reset() {
        if (pending_) redesign(next_, nextSettings_);
        fading_ = false;
        deess_init_state(&state_);
        position_ = 0;
        frames_ = 0;
        totals_ = Totals{};
        blockEnvelope_ = 0.0f;
        blockMinGain_ = 1.0f;
    }

    // Interleaved samples of `frames` frames, processed in place. Runs without the GIL.
    void run(void* samples, long long frames, SampleType type, int bits) {
        if (pending_ && !fading_ && frames > 0) takeNext();
        blockEnvelope_ = 0.0f;
        blockMinGain_ = 1.0f;
        long long done = 0;
        float scratch[DEESS_SETTLE_FRAMES * 2];
        while (done < frames) {
            const int count =
                static_cast<int>(std::min<long long>(frames - done, DEESS_SETTLE_FRAMES - position_));
            const size_t first = static_cast<size_t>(done) * channels_,
                         n = static_cast<size_t>(count) * channels_;
            switch (type) {
            case SampleType::Int16:
                engine(static_cast<int16_t*>(samples) + first, count, kSampleFormatInt16);
                break;
            case SampleType::Float32:
                engine(static_cast<float*>(samples) + first, count, kSampleFormatFloat32);
                break;
            case SampleType::Int32: {
                int32_t* at = static_cast<int32_t*>(samples) + first;
                for (size_t i = 0; i < n; ++i)
                    scratch[i] = deess::pcmToFloat(at[i]);
                engine(scratch, count, kSampleFormatFloat32);
                for (size_t i = 0; i < n; ++i)
                    at[i] = deess::floatToPcm(scratch[i], bits);
                break;
            }
            case SampleType::Float64: {
                // As libsndfile reads a double file as floats and writes them back: rounded once, then
                // widened exactly.
                double* at = static_cast<double*>(samples) + first;
                for (size_t i = 0; i < n; ++i)
                    scratch[i] = static_cast<float>(at[i]);
                engine(scratch, count, kSampleFormatFloat32);
                for (size_t i = 0; i < n; ++i)
                    at[i] = scratch[i];
                break;
            }
            }
            done += count;
            frames_ += count;
            if (position_ == DEESS_SETTLE_FRAMES) {
                closeStretch(totals_);
                deess_settle_state(&design_, &state_);
                if (fading_) deess_settle_state(&old_, &oldState_);
            }
            if (fading_ && fadeMix_ == 1.0f) fading_ = false;
        }
    }

    // The figures so far; the stretch in progress counts as deess counts a file's last, partial one.
    py::dict report() const {
        Totals t = totals_;
        if (position_ > 0) {
            Core copy = *this;
            copy.closeStretch(t);
        }
        const double heard = -deess_heard_reduction_db(&design_, t.minGain);
        py::list peaks, clipped;
        for (int c = 0; c < channels_; ++c) {
            const double p = t.outputPeak[c];
            peaks.append(p > 0.0 ? 20.0 * std::log10(p) : -HUGE_VAL);
            clipped.append(t.clipped[c]);
        }
        py::dict d;
        d["sampleRate"] = rate_;
        d["channels"] = channels_;
        d["frames"] = frames_;
        d["frequencyHz"] = settings_.frequency;
        d["splitFrequencyHz"] = design_.splitFrequency;
        d["thresholdDb"] = settings_.thresholdDb;
        d["detectorPeakDb"] = deess_detector_level_db(&design_, t.envelopePeak);
        d["largestReductionDb"] = heard == 0.0 ? 0.0 : heard;
        d["averageReductionDb"] = t.reducingFrames > 0 ? t.reductionSum / t.reducingFrames : 0.0;
        d["reducingShare"] = t.allFrames > 0 ? t.reducingFrames / t.allFrames : 0.0;
        d["outputPeakDb"] = peaks;
        d["clippedSamples"] = clipped;
        return d;
    }

    double blockReductionDb() const { return deess_heard_reduction_db(&design_, blockMinGain_); }
    double blockDetectorDb() const { return deess_detector_level_db(&design_, blockEnvelope_); }
    long long frames() const { return frames_; }
    int channels() const { return channels_; }
    bool summed() const { return summed_; }
    double rate() const { return rate_; }

private:
    void takeNext() {
        if (changesAudioPath(settings_, nextSettings_)) {
            old_ = design_;
            oldState_ = state_;
            fading_ = true;
            fadeMix_ = 0.0f;
            fadeStep_ = static_cast<float>(1.0 / (kDesignFadeSeconds * rate_));
        }
        design_ = next_;
        settings_ = nextSettings_;
        pending_ = false;
    }

    bool linked() const { return channels_ == 2 && !summed_; }
    float peak(int channel) const {
        if (linked()) return channel == 0 ? state_.stereo.outputPeak0 : state_.stereo.outputPeak1;
        return state_.mono.outputPeak;
    }

    template <typename Sample>
    void call(const DeessDesign& design, ProcessState& state, Sample* at, int count, int32_t format) {
        ChannelBuffer io[2] = {{at, channels_, format, 0, 0}, {at + 1, channels_, format, 0, 0}};
        int32_t processed = 0;
        const float* table = design.table;
        DSProcessFunction* entry = linked() ? DSSproc : DSprocMono;
        entry(io, channels_, count, io, 0, &processed, &design.params, &state, &table);
    }

    template <typename Sample> void engine(Sample* at, int count, int32_t format) {
        Sample old[DEESS_SETTLE_FRAMES * 2];
        const size_t n = static_cast<size_t>(count) * channels_;
        if (fading_) std::copy(at, at + n, old);
        call(design_, state_, at, count, format);
        if (fading_) {
            call(old_, oldState_, old, count, format);
            for (int i = 0; i < count; ++i) {
                fadeMix_ = fadeMix_ + fadeStep_ < 1.0f ? fadeMix_ + fadeStep_ : 1.0f;
                for (int c = 0; c < channels_; ++c)
                    at[i * channels_ + c] = mixed(old[i * channels_ + c], at[i * channels_ + c], fadeMix_);
            }
        }
        position_ += count;
        blockEnvelope_ = std::max(blockEnvelope_, state_.mono.envelopePeak);
        blockMinGain_ = std::min(blockMinGain_, state_.mono.minGain);
        // The meters hold this stretch only, so a peak at full scale says the clip happened here.
        for (int c = 0; c < channels_; ++c) {
            if (peak(c) < 1.0f) continue;
            for (int i = 0; i < count; ++i) {
                const Sample v = at[i * channels_ + c];
                if constexpr (sizeof(Sample) == 2)
                    totals_.clipped[c] += v == 32767 || v == -32768;
                else
                    totals_.clipped[c] += v == kOutputCeiling || v == -1.0f;
            }
        }
    }

    void closeStretch(Totals& t) {
        t.envelopePeak = std::max(t.envelopePeak, state_.mono.envelopePeak);
        t.minGain = std::min(t.minGain, state_.mono.minGain);
        for (int c = 0; c < channels_; ++c)
            t.outputPeak[c] = std::max(t.outputPeak[c], peak(c));
        const double heard = deess_heard_reduction_db(&design_, state_.mono.minGain);
        t.allFrames += position_;
        if (-heard >= deess::kReducingDb) {
            t.reducingFrames += position_;
            t.reductionSum += -heard * position_;
        }
        state_.mono.envelopePeak = 0.0f;
        state_.mono.minGain = 1.0f;
        if (linked()) {
            state_.stereo.outputPeak0 = 0.0f;
            state_.stereo.outputPeak1 = 0.0f;
        } else {
            state_.mono.outputPeak = 0.0f;
        }
        position_ = 0;
    }

    double rate_;
    int channels_;
    bool summed_;
    DeessDesign design_{};
    DeessSettings settings_{};
    ProcessState state_{};
    int position_ = 0; // frames into the current stretch
    long long frames_ = 0;
    Totals totals_;
    float blockEnvelope_ = 0.0f, blockMinGain_ = 1.0f;
    bool pending_ = false; // next_ waits for the next block
    DeessDesign next_{};
    DeessSettings nextSettings_{};
    bool fading_ = false; // old_ still sounds, fadeMix_ of the way out
    DeessDesign old_{};
    ProcessState oldState_{};
    float fadeMix_ = 1.0f, fadeStep_ = 0.0f;
};

// ---- Arrays in and out.

struct Audio {
    py::array out; // a C-ordered copy of the input, processed in place
    SampleType type;
    long long frames;
    int channels;
    int bits;
};

// Checks the array and copies it; nothing of the caller's is written.
Audio takeAudio(py::handle object, py::handle bitsArgument, std::optional<int> expectChannels) {
    if (!py::isinstance<py::array>(object))
        raise(PyExc_TypeError, "audio: expected a numpy array, not " + typeName(object));
    py::array a = py::reinterpret_borrow<py::array>(object);
    const py::dtype dt = a.dtype();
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
        r.channels = static_cast<int>(std::min<py::ssize_t>(a.shape(1), 1000000));
        if (a.shape(1) > 2 || a.shape(1) < 1) {
            const std::string shape =
                "(" + std::to_string(a.shape(0)) + ", " + std::to_string(a.shape(1)) + ")";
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
    if (expectChannels && r.channels != *expectChannels)
        raise(PyExc_TypeError, "block: " + std::to_string(r.channels) + " channel" +
                                   (r.channels == 1 ? "" : "s") + ", but this DeEsser was made for " +
                                   std::to_string(*expectChannels));

    r.bits = r.type == SampleType::Int16 ? 16 : 32;
    if (!bitsArgument.is_none()) {
        if (r.type != SampleType::Int32)
            raise(PyExc_ValueError, "bits: applies to int32 samples only (24- or 32-bit PCM)");
        if (!PyLong_Check(bitsArgument.ptr()) || PyBool_Check(bitsArgument.ptr()))
            raise(PyExc_TypeError, "bits: expected 24 or 32, not " + typeName(bitsArgument));
        const long b = PyLong_AsLong(bitsArgument.ptr());
        if (b != 24 && b != 32)
            raise(PyExc_ValueError, "bits: " + std::to_string(b) + " is neither 24 nor 32");
        r.bits = static_cast<int>(b);
    }

    // A native, C-ordered copy with the input's shape. numpy converts what is not laid out so (and may
    // return the input itself, or a view of it, when it is): the caller's memory is never written.
    py::array laid = py::module_::import("numpy").attr("ascontiguousarray")(
        a, py::arg("dtype") = dt.attr("newbyteorder")("="));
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

// ---- Help texts from the keyword table.

std::string defaultText(const Keyword& k) {
    DeessSettings d;
    deess_default_settings(&d, 48000.0);
    char text[64];
    switch (k.kind) {
    case Kind::Number:
        if (k.setting == nullptr) return "None";
        std::snprintf(text, sizeof text, "%g", d.*(k.setting));
        return text;
    case Kind::Choice:
        return std::string("'") + k.options[0].name + "'";
    case Kind::Flag:
    case Kind::Stereo:
        return "False";
    case Kind::Preset:
        return "None";
    }
    return "None";
}

std::string settingsHelp(bool stereo) {
    std::string s = "Settings (keyword arguments; None keeps the default; presets: " + presetList() + "):\n";
    for (const Keyword& k : kKeywords) {
        if (k.kind == Kind::Stereo && !stereo) continue;
        std::string line = std::string("    ") + k.name + ": " + k.help;
        if (k.unit[0] != '\0') line += std::string(" (") + k.unit + ")";
        line += "; default " + defaultText(k);
        s += line + "\n";
    }
    s += "Defaults are deess's (at 48 kHz; the frequency is at most 0.3 times a lower rate). A bad setting "
         "raises ValueError naming the keyword, a wrong type TypeError.\n";
    return s;
}

py::tuple settingsTable() {
    py::list rows;
    for (const Keyword& k : kKeywords) {
        py::dict row;
        row["name"] = k.name;
        const char* kinds[] = {"number", "choice", "flag", "preset", "flag"};
        row["kind"] = kinds[static_cast<int>(k.kind)];
        row["unit"] = k.unit;
        row["help"] = k.help;
        DeessSettings d;
        deess_default_settings(&d, 48000.0);
        py::list choices;
        if (k.kind == Kind::Choice)
            for (const Option& o : k.options)
                choices.append(o.name);
        if (k.kind == Kind::Preset)
            for (const char* const* p = deess_preset_names(); *p; ++p)
                choices.append(*p);
        row["choices"] = py::tuple(choices);
        if (k.kind == Kind::Number && k.setting != nullptr)
            row["default"] = d.*(k.setting);
        else if (k.kind == Kind::Choice)
            row["default"] = k.options[0].name;
        else if (k.kind == Kind::Flag || k.kind == Kind::Stereo)
            row["default"] = false;
        else
            row["default"] = py::none();
        rows.append(row);
    }
    return py::tuple(rows);
}

// The settings in effect, in keyword terms.
py::dict settingsDict(const DeessSettings& s, bool summed) {
    py::dict d;
    d["frequency"] = s.frequency;
    d["detection"] = s.detection == DEESS_DETECT_HIGHPASS ? "highpass" : "bandpass";
    d["bandwidth"] = s.bandwidth;
    d["q"] = s.q;
    d["threshold"] = s.thresholdDb;
    d["ratio"] = s.ratio;
    d["range"] = s.rangeDb;
    d["knee"] = s.kneeDb;
    d["attack"] = s.attackMs;
    d["release"] = s.releaseMs;
    d["mode"] = s.mode == DEESS_MODE_WIDE ? "wide" : "split";
    d["split"] = s.splitFrequency;
    d["listen"] = s.listen != 0;
    d["summed"] = summed;
    return d;
}

// ---- The streaming object.

class DeEsser {
public:
    DeEsser(py::handle rate, py::handle channels, const py::kwargs& keywords)
        : request_(requestFrom(keywords)), core_(sampleRate(rate), channelCount(channels), request_.summed) {
        DeessDesign d;
        const DeessSettings s = request_.settings(core_.rate());
        design(s, d);
        core_.redesign(d, s);
    }

    py::array process(py::handle block, py::handle bits) {
        Busy busy(busy_);
        Audio a = takeAudio(block, bits, core_.channels());
        {
            py::gil_scoped_release release;
            core_.run(a.out.mutable_data(), a.frames, a.type, a.bits);
        }
        return a.out;
    }

    // Designs at once; the new design takes effect with the next block, as the plugins take a control
    // change at the start of a block. On a bad setting nothing changes.
    void set(const py::kwargs& keywords) {
        Busy busy(busy_);
        Request next = request_;
        applyKeywords(next, keywords, "set", false);
        DeessDesign d;
        const DeessSettings s = next.settings(core_.rate());
        design(s, d);
        request_ = next;
        core_.request(d, s);
    }

    void reset() {
        Busy busy(busy_);
        core_.reset();
    }

    py::dict report() {
        Busy busy(busy_);
        return core_.report();
    }
    py::dict settings() {
        Busy busy(busy_);
        return settingsDict(core_.settings(), core_.summed());
    }
    double reductionDb() {
        Busy busy(busy_);
        return core_.blockReductionDb();
    }
    double detectorDb() {
        Busy busy(busy_);
        return core_.blockDetectorDb();
    }
    long long frames() {
        Busy busy(busy_);
        return core_.frames();
    }
    double rate() const { return core_.rate(); }
    int channels() const { return core_.channels(); }
    bool summed() const { return core_.summed(); }

private:
    // One thread at a time: a second one gets an error instead of a corrupted stream.
    class Busy {
    public:
        explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
            if (flag_.exchange(true))
                raise(PyExc_RuntimeError,
                      "DeEsser: in use by another thread; give each thread its own DeEsser");
        }
        ~Busy() { flag_ = false; }

    private:
        std::atomic<bool>& flag_;
    };

    static Request requestFrom(const py::kwargs& keywords) {
        Request r;
        applyKeywords(r, keywords, "DeEsser", true);
        return r;
    }

    static int channelCount(py::handle value) {
        if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
            raise(PyExc_TypeError, "channels: expected 1 or 2, not " + typeName(value));
        const long c = PyLong_AsLong(value.ptr());
        if (c != 1 && c != 2)
            raise(PyExc_ValueError, "channels: " + std::to_string(c) + " is neither 1 nor 2");
        return static_cast<int>(c);
    }

    std::atomic<bool> busy_{false};
    Request request_;
    Core core_;
};

py::tuple processArray(py::handle audio, py::handle rate, py::handle bits, const py::kwargs& keywords) {
    Request request;
    applyKeywords(request, keywords, "process", true);
    const double sr = sampleRate(rate);
    Audio a = takeAudio(audio, bits, std::nullopt);
    const DeessSettings s = request.settings(sr);
    DeessDesign d;
    design(s, d);
    Core core(sr, a.channels, request.summed);
    core.redesign(d, s);
    {
        py::gil_scoped_release release;
        core.run(a.out.mutable_data(), a.frames, a.type, a.bits);
    }
    return py::make_tuple(a.out, core.report());
}

std::string pathText(py::handle path, const char* what) {
    py::object p = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(p)) raise(PyExc_TypeError, std::string(what) + ": expected a str path");
    return py::str(p);
}

py::dict processFile(py::handle input, py::handle output, bool force, const py::kwargs& keywords) {
    deess::JobOptions options;
    Request request;
    applyKeywords(request, keywords, "process_file", true);
    options.overrides = request.overrides;
    options.overrides.preset = request.preset.empty() ? nullptr : request.preset.c_str();
    options.summed = request.summed;
    options.force = force;
    const std::string in = pathText(input, "input"), out = pathText(output, "output");
    // As deess: a setting wrong at every rate is refused before any file is looked at.
    {
        const DeessSettings everywhere = request.settings(192000.0);
        char message[256];
        if (deess_validate(&everywhere, message, sizeof message) != DEESS_OK)
            raise(PyExc_ValueError, message);
    }

    // A setting that the file's rate cannot take is a ValueError, as every bad setting here; what else
    // fails is the file's, and deess's message says what.
    SF_INFO info{};
    if (SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info)) {
        sf_close(f);
        DeessDesign d;
        design(request.settings(info.samplerate), d);
    }
    struct stat st {};
    if (stat(in.c_str(), &st) != 0 && errno == ENOENT) {
        PyErr_SetObject(PyExc_FileNotFoundError, py::make_tuple(ENOENT, std::strerror(ENOENT), in).ptr());
        throw py::error_already_set();
    }
    struct stat outSt {};
    if (!force && stat(out.c_str(), &outSt) == 0 &&
        !(outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino)) {
        PyErr_SetObject(PyExc_FileExistsError,
                        py::make_tuple(EEXIST, "exists (pass force=True to replace it)", out).ptr());
        throw py::error_already_set();
    }

    deess::Member member;
    member.name = "compiled in";
    member.mono = DSprocMono;
    member.stereo = DSSproc;
    deess::Progress progress;
    deess::JobResult result;
    {
        py::gil_scoped_release release;
        result = deess::runJob(options, member, in, out, progress);
    }
    if (!result.ok) raise(PyExc_OSError, result.error);

    const deess::Figures& f = result.figures;
    py::list peaks, clipped;
    for (int c = 0; c < f.channels; ++c) {
        peaks.append(f.outputPeakDb[c]);
        clipped.append(f.clipped[c]);
    }
    py::dict d;
    d["input"] = f.input;
    d["output"] = f.output;
    d["format"] = f.format;
    d["sampleRate"] = f.sampleRate;
    d["channels"] = f.channels;
    d["frames"] = f.frames;
    d["frequencyHz"] = f.frequency;
    d["splitFrequencyHz"] = f.splitFrequency;
    d["thresholdDb"] = f.thresholdDb;
    d["detectorPeakDb"] = f.detectorPeakDb;
    d["largestReductionDb"] = f.largestReductionDb;
    d["averageReductionDb"] = f.averageReductionDb;
    d["reducingShare"] = f.reducingShare;
    d["outputPeakDb"] = peaks;
    d["clippedSamples"] = clipped;
    return d;
}

} // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The de-esser engine, compiled in; use the zd_deess package.";
    // The docstrings carry their own signature lines, with the keywords as users pass them.
    py::options options;
    options.disable_function_signatures();
    const std::string settings = settingsHelp(true);
    const std::string streamSettings = settingsHelp(false);
    const std::string figures =
        "The report holds the figures deess --report writes, under the same keys: sampleRate, channels, "
        "frames, frequencyHz, splitFrequencyHz (the split used; 0 in wide mode), thresholdDb, detectorPeakDb "
        "(the largest detection-band level, dBFS; -inf for silence, null in deess's JSON), "
        "largestReductionDb "
        "and averageReductionDb (heard at the sibilant frequency, positive dB; the average over the time "
        "spent "
        "reducing, a 64-frame stretch counting from 0.5 dB), reducingShare (0 to 1), outputPeakDb (per "
        "channel, dBFS; -inf for silence) and clippedSamples (per channel).\n";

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
           "output, in the input's format, byte for byte as deess writes it (no peak chunk). The output is "
           "written beside its target under a temporary name and renamed when complete; an existing file is "
           "replaced only with force=True (else FileExistsError), an output that is the input is refused. A "
           "bad setting raises ValueError, a file that cannot be read or written OSError with deess's "
           "message.\n\n" +
           settings + "\n" + figures + "The report also carries input, output and format.")
              .c_str());

    py::class_<DeEsser>(
        m, "DeEsser",
        ("DeEsser(sample_rate, channels, **settings)\n\n"
         "A stream de-essed block by block. The output equals process() on the whole signal "
         "however the stream is cut into blocks (settle points every 64 frames from the start, "
         "as deess and the plugins keep them). Settings changed with set() are designed at "
         "once and take effect with the next block, as in the plugins: a change of what is "
         "detected, split off or listened to (frequency, detection, bandwidth, q, mode, split, "
         "listen) fades from the old design's output to the new one's over 10 ms. One object "
         "serves one thread at a time: "
         "a call while another thread's call runs raises RuntimeError.\n\n" +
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
              streamSettings)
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
            "The settings in effect, as keywords (the preset applied, q and split as set).")
        .def_property_readonly("reduction_db", &DeEsser::reductionDb,
                               "Meter: the deepest reduction heard at the sibilant frequency during the last "
                               "block, dB (0 or negative).")
        .def_property_readonly(
            "detector_db", &DeEsser::detectorDb,
            "Meter: the highest detection-band level during the last block, dBFS (-inf for "
            "silence).")
        .def_property_readonly("frames", &DeEsser::frames, "Frames processed since the start or reset().")
        .def_property_readonly("sample_rate", &DeEsser::rate, "Hz.")
        .def_property_readonly("channels", &DeEsser::channels, "1 or 2.")
        .def_property_readonly("summed", &DeEsser::summed, "Whether two channels are detected as their sum.");

    m.attr("SETTINGS") = settingsTable();
    py::list presets;
    for (const char* const* p = deess_preset_names(); *p; ++p)
        presets.append(*p);
    m.attr("PRESETS") = py::tuple(presets);
    m.attr("SETTLE_FRAMES") = static_cast<int>(DEESS_SETTLE_FRAMES);
}
