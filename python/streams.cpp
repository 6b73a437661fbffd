// process() and DeEsser: numpy arrays through the stream layer with the engine compiled in, deess's
// figures kept as running totals. The engine runs with the GIL released; a stream object refuses a
// second thread instead of racing it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DSRecords.h"
#include "binding.h"
#include "deess_frequency.h"
#include "pcm.h"
#include "stream.h"

namespace zdpy {
namespace {

// ---- One stream through the engine: the stream layer's (settle points every 64 frames from the start,
// stereo linked, unlinked or summed, delta, the relative threshold, the design crossfade, bad samples),
// with deess's figures kept as running totals, so that a stream of any length needs no growing storage.
// A new design for a running stream takes effect at the start of the next block; where it changes the
// audio path the output fades from the old design's to the new one's, and a design set during a fade waits
// for the fade to end.

struct Totals {
    deess::DetectorSums all, each[2];
    float outputPeak[2] = {0.0f, 0.0f};
    double lowestThreshold = HUGE_VAL, highestThreshold = -HUGE_VAL; // over the stretches, dBFS
    // The meters of the last block: over the stretches it touched.
    float blockEnvelope = 0.0f, blockGain = 1.0f;

    void add(const deess::Stretch& s, const DeessDesign& design, int detectors) {
        all.add(s, design, 0, detectors);
        if (detectors == 2)
            for (int d = 0; d < 2; ++d)
                each[d].add(s, design, d, d + 1);
        for (int c = 0; c < 2; ++c)
            outputPeak[c] = std::max(outputPeak[c], s.outputPeak[c]);
        lowestThreshold = std::min(lowestThreshold, s.thresholdDb);
        highestThreshold = std::max(highestThreshold, s.thresholdDb);
        for (int d = 0; d < detectors; ++d) {
            blockEnvelope = std::max(blockEnvelope, s.envelopePeak[d]);
            blockGain = std::min(blockGain, s.minGain[d]);
        }
    }
};

// The designs a stream uses (the one in use, the one faded from, the one asked for next) around the stream
// layer, and the figures so far.
class Session {
public:
    Session(double rate, int channels, const DeessDesign& d, const DeessSettings& s)
        : rate_(rate), channels_(channels), stereo_(s.stereo), settings_(s), slots_{d},
          stream_(deess::Engine{DSprocMono, DSSproc}, channels, rate, path(0, s)) {
        stream_.onStretch(&Session::stretchClosed, this);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // In effect from the next block (at once if nothing has been processed yet).
    void request(const DeessDesign& d, const DeessSettings& s) {
        nextSettings_ = s;
        next_ = nextSlot();
        slots_[next_] = d;
        pending_ = true;
        if (frames_ == 0 && !stream_.fading()) takeNext(false);
    }
    // The settings of the latest design asked for.
    const DeessSettings& settings() const { return pending_ ? nextSettings_ : settings_; }

    void reset() {
        if (pending_) takeNext(false);
        stream_.restart();
        totals_ = Totals{};
        frames_ = 0;
    }

    // Interleaved samples of `frames` frames, processed in place. Runs without the GIL.
    void run(void* samples, long long frames, SampleType type, int bits) {
        if (pending_ && !stream_.fading() && frames > 0) takeNext(true);
        totals_.blockEnvelope = 0.0f;
        totals_.blockGain = 1.0f;
        const size_t n = static_cast<size_t>(frames) * channels_;
        switch (type) {
        case SampleType::Int16:
            process(static_cast<int16_t*>(samples), frames);
            break;
        case SampleType::Float32:
            process(static_cast<float*>(samples), frames);
            break;
        case SampleType::Int32: {
            int32_t* at = static_cast<int32_t*>(samples);
            std::vector<float> scratch(n);
            for (size_t i = 0; i < n; ++i)
                scratch[i] = deess::toFloat(at[i]);
            process(scratch.data(), frames);
            for (size_t i = 0; i < n; ++i)
                at[i] = deess::toInt(scratch[i], bits);
            break;
        }
        case SampleType::Float64: {
            // As libsndfile reads a double file as floats and writes them back: rounded once (what lies
            // beyond the float range is infinite), then widened exactly.
            double* at = static_cast<double*>(samples);
            std::vector<float> scratch(n);
            for (size_t i = 0; i < n; ++i)
                scratch[i] = std::fabs(at[i]) <= std::numeric_limits<float>::max() ? static_cast<float>(at[i])
                             : std::isnan(at[i])
                                 ? std::numeric_limits<float>::quiet_NaN()
                                 : std::copysign(std::numeric_limits<float>::infinity(), at[i]);
            process(scratch.data(), frames);
            for (size_t i = 0; i < n; ++i)
                at[i] = scratch[i];
            break;
        }
        }
        frames_ += frames;
        // The stretch in progress counts towards this block's meters too.
        if (frames > 0) {
            Totals t;
            t.add(stream_.partial(), current(), stream_.detectors());
            totals_.blockEnvelope = std::max(totals_.blockEnvelope, t.blockEnvelope);
            totals_.blockGain = std::min(totals_.blockGain, t.blockGain);
        }
    }

    // The figures so far, under the keys of deess's report; the stretch in progress counts as deess
    // counts a file's last, partial one.
    py::dict report() const {
        Totals t = totals_;
        const deess::Stretch partial = stream_.partial();
        if (partial.frames > 0) t.add(partial, current(), stream_.detectors());
        py::dict d;
        d["sampleRate"] = rate_;
        d["channels"] = channels_;
        d["frames"] = frames_;
        d["frequencyHz"] = settings_.frequency;
        d["frequencyFoundHz"] = py::none(); // process() fills it in for frequency_hz="auto"
        d["splitFrequencyHz"] = current().splitFrequency;
        d["rangeInForceDb"] = current().rangeInForceDb;
        d["rangeCeilingDb"] = current().rangeCeilingDb;
        d["thresholdDb"] = settings_.thresholdDb;
        d["listen"] = settings_.listen != 0;
        const bool any = t.lowestThreshold <= t.highestThreshold;
        putThresholds(d, settings_, any ? t.lowestThreshold : settings_.thresholdDb,
                      any ? t.highestThreshold : settings_.thresholdDb);
        putFigures(d, t.all.figures(current()), settings_.listen != 0);
        if (stream_.detectors() == 2) {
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
            peaks.append(p > 0.0 ? 20.0 * std::log10(p) : -HUGE_VAL);
            clipped.append(stream_.clipped(c));
        }
        d["outputPeakDb"] = peaks;
        d["clippedSamples"] = clipped;
        d["nonFiniteSamples"] = stream_.nonFiniteSamples();
        d["settings"] = settingsDict(settings_, true);
        return d;
    }

    // Everything a block changes, so that a call interrupted by a signal can leave the stream as it was.
    // The designs stay where they are (the stream points at them); only request() writes them.
    struct Saved {
        DeessSettings settings, nextSettings;
        int current, old, next;
        bool pending;
        deess::Stream stream;
        Totals totals;
        long long frames;
    };
    Saved save() const {
        return {settings_, nextSettings_, current_, old_, next_, pending_, stream_, totals_, frames_};
    }
    void restore(const Saved& saved) {
        settings_ = saved.settings;
        nextSettings_ = saved.nextSettings;
        current_ = saved.current;
        old_ = saved.old;
        next_ = saved.next;
        pending_ = saved.pending;
        stream_ = saved.stream;
        totals_ = saved.totals;
        frames_ = saved.frames;
    }

    double blockReductionDb() const { return deess_heard_reduction_db(&current(), totals_.blockGain); }
    double blockDetectorDb() const { return deess_detector_level_db(&current(), totals_.blockEnvelope); }
    long long frames() const { return frames_; }
    int channels() const { return channels_; }
    double rate() const { return rate_; }

private:
    // The layer counts frames in int: longer arrays go in calls of whole settle blocks.
    template <typename Sample> void process(Sample* samples, long long frames) {
        constexpr long long kMost = 1LL << 28;
        for (long long done = 0; done < frames; done += kMost)
            stream_.process(samples + static_cast<size_t>(done) * channels_,
                            static_cast<int>(std::min(kMost, frames - done)));
    }

    static void stretchClosed(void* self, const deess::Stretch& s) {
        Session& session = *static_cast<Session*>(self);
        session.totals_.add(s, session.current(), session.stream_.detectors());
    }

    const DeessDesign& current() const { return slots_[current_]; }
    deess::StreamPath path(int slot, const DeessSettings& s) const {
        return {&slots_[slot], stereo_, s.delta != 0};
    }
    int nextSlot() const {
        for (int i = 0; i < 3; ++i)
            if (i != current_ && !(stream_.fading() && i == old_)) return i;
        return 0;
    }

    void takeNext(bool fade) {
        old_ = current_;
        current_ = next_;
        stream_.setPath(path(current_, nextSettings_), fade && deess::crossfades(settings_, nextSettings_));
        settings_ = nextSettings_;
        pending_ = false;
    }

    double rate_;
    int channels_;
    int stereo_;
    DeessSettings settings_{}, nextSettings_{};
    DeessDesign slots_[3];
    int current_ = 0, old_ = -1, next_ = 0;
    bool pending_ = false;
    deess::Stream stream_;
    Totals totals_;
    long long frames_ = 0;
};
// ---- The streaming object.

class DeEsser {
public:
    DeEsser(py::handle rate, py::handle channels, const py::kwargs& keywords)
        : channels_(channelCount(channels)) {
        applyKeywords(request_, keywords, "DeEsser", true);
        const double sr = sampleRate(rate);
        DeessSettings s;
        DeessDesign d;
        design(request_, sr, s, d);
        core_.emplace(sr, channels_, d, s);
    }

    // Ctrl-C (or any signal whose handler raises) never costs a block: one that arrives before the
    // block is processed, or while it is, raises with the stream as it was before the call, so that the
    // same block can be given again.
    py::array process(py::handle block, py::handle bits) {
        Busy busy(busy_);
        Audio a = takeAudio(block, bits, channels_);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        const Session::Saved saved = core_->save();
        {
            py::gil_scoped_release release;
            core_->run(a.out.mutable_data(), a.frames, a.type, a.bits);
        }
        if (PyErr_CheckSignals() != 0) {
            core_->restore(saved);
            throw py::error_already_set();
        }
        return a.out;
    }

    // Designs at once; the new design takes effect with the next block. On a bad setting nothing changes.
    void set(const py::kwargs& keywords) {
        Busy busy(busy_);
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
    double rate() const { return core_->rate(); }
    int channels() const { return channels_; }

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

    static int channelCount(py::handle value) {
        if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
            raise(PyExc_TypeError, "channels: expected 1 or 2, not " + typeName(value));
        const long c = PyLong_AsLong(value.ptr());
        if (c != 1 && c != 2)
            raise(PyExc_ValueError, "channels: " + std::to_string(c) + " is neither 1 nor 2");
        return static_cast<int>(c);
    }

    std::atomic<bool> busy_{false};
    int channels_;
    Request request_;
    std::optional<Session> core_;
};

// The analysis pass of frequency_hz="auto" over the whole array, on the samples as the engine reads them.
double frequencyOf(const Audio& a, double rate, double fallback) {
    DeessFrequencyFinder finder;
    deess_frequency_init(&finder, rate);
    const int c = a.channels;
    std::vector<float> scratch;
    for (long long done = 0; done < a.frames;) {
        const int count = static_cast<int>(std::min<long long>(a.frames - done, 65536));
        const size_t first = static_cast<size_t>(done) * c, n = static_cast<size_t>(count) * c;
        if (a.type == SampleType::Int16) {
            const int16_t* at = static_cast<const int16_t*>(a.out.data()) + first;
            deess_frequency_measure_int16(&finder, at, c == 2 ? at + 1 : nullptr, c, count);
        } else if (a.type == SampleType::Float32) {
            const float* at = static_cast<const float*>(a.out.data()) + first;
            deess_frequency_measure(&finder, at, c == 2 ? at + 1 : nullptr, c, count);
        } else {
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
    double found = 0.0;
    if (request.overrides.autoFrequency) {
        // Checked at every rate before the pass, as any other setting; then found and set.
        design(request, sr, s, d);
        {
            py::gil_scoped_release release;
            found = frequencyOf(a, sr, s.frequency);
        }
        request.overrides.autoFrequency = false;
        request.overrides.values[DEESS_SETTING_FREQUENCY] = found;
    }
    design(request, sr, s, d);
    Session core(sr, a.channels, d, s);
    {
        py::gil_scoped_release release;
        core.run(a.out.mutable_data(), a.frames, a.type, a.bits);
    }
    py::dict report = core.report();
    report["frequencyFoundHz"] = found > 0.0 ? py::cast(found) : py::none();
    return py::make_tuple(a.out, report);
}

} // namespace

// The keywords whose change fades (the settings table's crossfade rows a stream may change).
static std::string fadingKeywords() {
    std::string names;
    for (int id = 0; id < deess_setting_count(); ++id)
        if ((row(id).flags & DEESS_SETTING_CROSSFADES) != 0 && !fixedForStream(id))
            names += std::string(names.empty() ? "" : ", ") + row(id).keyword;
    return names;
}

void bindStreams(py::module_& m) {
    const std::string settings = settingsHelp(false), figures = kFiguresHelp;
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

    py::class_<DeEsser>(
        m, "DeEsser",
        ("DeEsser(sample_rate, channels, **settings)\n\n"
         "A stream de-essed block by block. The output equals process() on the whole signal however the "
         "stream is cut into blocks (settle points every 64 frames from the start, as deess and the plugins "
         "keep them), with two exceptions that decide each 64-frame block from what the call that starts it "
         "holds: a relative threshold and the click guard (a click is kept out from the block where a call "
         "first holds it), which give process()'s bits for blocks of whole 64-frame blocks. Settings changed "
         "with set() are designed at once and take effect with the next block, "
         "as in the plugins: a change of what is detected, split off or output (" +
         fadingKeywords() +
         ") fades from the old output to the new one over "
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
}

} // namespace zdpy
