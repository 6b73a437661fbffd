// process_file() through the file job deess runs, and the report's figures under deess's keys.
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "DSRecords.h"
#include "binding.h"

namespace zdpy {

// Shared by the docstrings of process_file(), process() and DeEsser.report(), so a key added to or
// dropped from either report has to be changed here too. The closing newline matters: callers
// append further sentences directly after it.
const char* const kFiguresHelp =
    "The report holds the figures deess --report writes, under the same keys: sampleRate, channels, "
    "frames, frequencyHz, frequencyFoundHz (frequency_hz=\"auto\": the frequency found), splitFrequencyHz "
    "(the split used; 0 in wide mode), rangeInForceDb (the range "
    "designed: the one set, or the ceiling where it is beyond that) and rangeCeilingDb (the largest range "
    "the other settings deliver), thresholdDb, detectorPeakDb "
    "(the largest detection-band level, dBFS; -inf for silence, null in deess's JSON), "
    "largestReductionDb "
    "and averageReductionDb (heard at the sibilant frequency, positive dB; the average over the time "
    "spent "
    "reducing, a 64-frame stretch counting from 0.5 dB), reducingShare (0 to 1), perChannel (unlinked "
    "stereo: those four figures per channel), stereo ('mono', 'linked', 'unlinked' or 'summed'), delta, "
    "outputPeakDb (per channel, dBFS; -inf for silence), clippedSamples (per channel) and "
    "nonFiniteSamples (input samples that were NaN or infinite: each is processed as 0; samples beyond "
    "1e20 are held there), listen, relativeThresholdDb (None with an absolute threshold), "
    "thresholdInForceDb (the lowest and highest threshold in force) and settings (every setting in force "
    "under the settings table's names, as deess records them).\n";

// Puts one detector's figures under the keys of deess's report.
// A listen run applied no reduction: its reduction figures are None, as deess's report has them null.
void putFigures(py::dict& d, const deess::Figures::Detector& x, bool listen) {
    // The level stays a number in a listen run too; only the three reduction figures below turn to
    // None.
    d["detectorPeakDb"] = x.detectorPeakDb;
    d["largestReductionDb"] = listen ? py::none() : py::cast(x.largestReductionDb);
    d["averageReductionDb"] = listen ? py::none() : py::cast(x.averageReductionDb);
    d["reducingShare"] = listen ? py::none() : py::cast(x.reducingShare);
}

// Reads the relative fields from a settings struct, so a caller whose figures hold them elsewhere
// fills a copy first, as processFile does. The list is always lowest first, then highest.
void putThresholds(py::dict& d, const DeessSettings& s, double lowest, double highest) {
    d["relativeThresholdDb"] = s.relative == DEESS_THRESHOLD_RELATIVE ? py::cast(s.relativeDb) : py::none();
    py::list inForce;
    inForce.append(lowest);
    inForce.append(highest);
    d["thresholdInForceDb"] = inForce;
}

// The channel count is tested first because the stereo setting holds a value for mono signals as
// well. Otherwise that value is the index into the table's choices. The caller does not own the
// returned text.
const char* stereoName(const DeessSettings& s, int channels) {
    return channels == 1 ? "mono" : row(DEESS_SETTING_STEREO).choices[s.stereo];
}

namespace {

// os.fspath turns path objects into text and raises TypeError itself for what is no path. It lets
// bytes through, which the check below refuses.
std::string pathText(py::handle path, const char* what) {
    py::object p = py::module_::import("os").attr("fspath")(path);
    if (!py::isinstance<py::str>(p)) raise(PyExc_TypeError, std::string(what) + ": expected a str path");
    return py::str(p);
}

// A tuple given with an exception class becomes its arguments, so Python code finds errno,
// strerror and filename set on the OSError. Needs the GIL.
[[noreturn]] void raiseOSError(PyObject* type, int error, const std::string& text, const std::string& file) {
    PyErr_SetObject(type, py::make_tuple(error, text, file).ptr());
    throw py::error_already_set();
}

// Errors come in a fixed order: keywords and settings, then a missing input, then an existing
// output, then whatever the job reports. A bad setting is therefore a ValueError even when the
// input does not exist. The report is built only after the job has succeeded and its warnings have
// been issued.
py::dict processFile(py::handle input, py::handle output, bool force, const py::kwargs& keywords) {
    Request request;
    applyKeywords(request, keywords, "process_file", true);
    const std::string in = pathText(input, "input"), out = pathText(output, "output");
    deess::JobOptions options;
    // The resolved overrides take their preset name from request.preset's own buffer, so request
    // must stay alive and unchanged until the job has run.
    options.overrides = request.resolved();
    options.force = force;

    // A setting the file's rate cannot take is a ValueError, as every bad setting here; what else fails is
    // the file's, and deess's message says what.
    {
        DeessSettings s;
        DeessDesign d;
        // Validating at 192000 Hz, the highest rate the module documents, catches a bad setting
        // before the file is opened and so without knowing its rate.
        const DeessSettings everywhere = request.settings(192000.0);
        char message[256];
        if (deess_validate(&everywhere, message, sizeof message) != DEESS_OK)
            raise(PyExc_ValueError, keywordMessage(message));
        // libsndfile wants the format field zeroed before opening for reading, hence the braces.
        SF_INFO info{};
        // A file that does not open is passed over here: the checks below or the job report it.
        // The handle is closed before design(), which may throw. The designed settings are
        // discarded; the call is made for its exception alone.
        if (SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info)) {
            sf_close(f);
            design(request, info.samplerate, s, d);
        }
    }
    struct stat inStat {};
    // Only a missing file is answered here. Other failures of stat, such as a directory without
    // permission, are left to the job.
    if (stat(in.c_str(), &inStat) != 0 && errno == ENOENT)
        raiseOSError(PyExc_FileNotFoundError, ENOENT, std::strerror(ENOENT), in);
    struct stat outStat {};
    // Device and inode tell whether two paths lead to one file, even through a link. An output
    // that is the input skips this error, so that the job can answer it instead of the advice to
    // pass force=True, which would not fit.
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
        // The job gets C++ strings and structs only, no Python objects, so other threads can run
        // meanwhile. The result lives outside this scope because raising and building the report
        // need the GIL back.
        py::gil_scoped_release release;
        result = deess::runJob(options, member, {in, out, "", ""}, progress);
    }
    if (!result.ok) raise(PyExc_OSError, result.error);
    // A take cut short, samples that were not numbers, what a low rate changed, a range beyond its
    // ceiling and an encoding the container could not hold, as deess says them on stderr.
    for (const std::string* line :
         {&result.warning, &result.sampleWarning, &result.note, &result.rangeNote, &result.encodingNote})
        if (!line->empty() && PyErr_WarnEx(PyExc_UserWarning, line->c_str(), 1) != 0)
            throw py::error_already_set();

    const deess::Figures& f = result.figures;
    py::dict d;
    d["input"] = f.input;
    d["output"] = f.output;
    d["format"] = f.format;
    d["outputFormat"] = f.outputFormat;
    d["sampleRate"] = f.sampleRate;
    d["channels"] = f.channels;
    d["frames"] = f.frames;
    // A negative framesExpected means the take was not cut short: truncated is False and the count
    // None. Zero or more is the expected count, and truncated is True.
    d["truncated"] = f.framesExpected >= 0;
    d["framesExpected"] = f.framesExpected >= 0 ? py::cast(f.framesExpected) : py::none();
    d["listen"] = f.listen;
    d["frequencyHz"] = f.frequency;
    d["frequencyFoundHz"] = f.frequencyFound > 0.0 ? py::cast(f.frequencyFound) : py::none();
    d["splitFrequencyHz"] = f.splitFrequency;
    d["rangeInForceDb"] = f.rangeInForceDb;
    d["rangeCeilingDb"] = f.rangeCeilingDb;
    d["thresholdDb"] = f.thresholdDb;
    {
        // putThresholds reads the relative threshold from settings, while the job keeps it in
        // separate figures. They go into a copy, so the settings entry at the end still shows the
        // job's own.
        DeessSettings inForce = f.settings;
        inForce.relative = f.relative ? DEESS_THRESHOLD_RELATIVE : DEESS_THRESHOLD_ABSOLUTE;
        inForce.relativeDb = f.relativeDb;
        putThresholds(d, inForce, f.lowestThresholdDb, f.highestThresholdDb);
    }
    // The braces fill the detector's figures by position, so this order must match the struct's.
    putFigures(d, {f.detectorPeakDb, f.largestReductionDb, f.averageReductionDb, f.reducingShare}, f.listen);
    // With two detectors the report has the overall figures above and one dict per channel here.
    // Each pass makes a new dict, since the list keeps a reference and not a copy.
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
    // Mono gives lists of one entry, stereo of two, so the channel number is the index.
    for (int c = 0; c < f.channels; ++c) {
        peaks.append(f.outputPeakDb[c]);
        clipped.append(f.clipped[c]);
    }
    d["outputPeakDb"] = peaks;
    d["clippedSamples"] = clipped;
    d["nonFiniteSamples"] = f.nonFiniteSamples;
    // True selects the settings table's names; the settings property of DeEsser uses the keywords
    // instead.
    d["settings"] = settingsDict(f.settings, true);
    return d;
}

} // namespace

void bindFiles(py::module_& m) {
    // The docstring is put together from temporaries, which last until the end of the def call;
    // pybind11 keeps its own copy of the text.
    const std::string settings = settingsHelp(false), figures = kFiguresHelp;
    m.def(
        "process_file", &processFile, py::arg("input"), py::arg("output"), py::kw_only(),
        py::arg("force") = false,
        ("process_file(input, output, *, force=False, **settings) -> report\n\n"
         "De-esses an audio file (WAV, FLAC, AIFF, OGG: anything libsndfile reads, mono or stereo) into "
         "output, in the input's format, as deess writes it (no peak chunk: the same bytes). The output is "
         "written beside its target under a temporary name and renamed when complete; an existing file is "
         "replaced only with force=True (else FileExistsError), an output that is the input is refused. A "
         "bad setting raises ValueError, a file that cannot be read or written OSError with deess's "
         "message; a default the file's rate moved is said in a UserWarning, as deess says it.\n\n" +
         settings + "\n" + figures +
         "The report also carries input, output, format, outputFormat, truncated and framesExpected; a take "
         "cut short is processed as far as it goes, with a UserWarning.")
            .c_str());
}

} // namespace zdpy
