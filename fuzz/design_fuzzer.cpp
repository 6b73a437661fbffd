// libFuzzer target: the design library's C API on arbitrary settings (any double, any rate, any choice
// word). Validation, the design, the range ceiling and the relative threshold's follower must agree with
// each other, and a design must either be refused with a message that names a setting, or give a
// parameter block and gain table that the engine can run: finite coefficients, stable filters, follower
// coefficients below 1, a split inside (-1, 1), a table of gains in (0, 1] that falls with the level and
// an index scale that a full-scale signal cannot overflow.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deess_design.h"
#include "deess_settings.h"
#include "settings_case.h"

namespace {

[[noreturn]] void broken(const char* what, const DeessSettings& s, const char* detail = "") {
    std::fprintf(stderr, "design fuzz: %s %s\n  rate %.17g", what, detail, s.sampleRate);
    for (int id = 0; id < deess_setting_count(); ++id)
        std::fprintf(stderr, ", %s %.17g", deess_setting_info(id)->name, deess_setting_get(&s, id));
    std::fprintf(stderr, "\n");
    std::abort();
}

// A refusal names what is wrong: "<setting>: why", the setting one of the table's rows or the rate.
bool namesASetting(const char* message) {
    const char* colon = std::strstr(message, ": ");
    if (colon == nullptr || colon[2] == '\0') return false;
    const size_t length = static_cast<size_t>(colon - message);
    if (length == 11 && std::strncmp(message, "sample rate", 11) == 0) return true;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const char* name = deess_setting_info(id)->name;
        if (std::strlen(name) == length && std::strncmp(message, name, length) == 0) return true;
    }
    return false;
}

// A message written into a short buffer is the start of the full one, terminated, and nothing past the
// buffer is touched.
void checkTruncated(const DeessSettings& s, const char* full, size_t size) {
    char buffer[40];
    std::memset(buffer, 0x5A, sizeof buffer);
    deess_validate(&s, buffer, size);
    for (size_t i = size; i < sizeof buffer; ++i)
        if (buffer[i] != 0x5A) broken("the message ran past its buffer", s);
    if (size == 0) return;
    if (buffer[size - 1 < std::strlen(full) ? size - 1 : std::strlen(full)] != '\0' ||
        std::strncmp(buffer, full, std::strlen(buffer)) != 0)
        broken("a short message buffer does not hold the message's start", s, full);
}

bool finite(float v) { return std::isfinite(v); }

void checkDesign(const DeessSettings& s, const DeessDesign& d) {
    const ProcessParams& p = d.params;
    for (int k = 0; k < 4; ++k) {
        const FilterSection& f = p.detectFilter[k];
        if (!finite(f.b0) || !finite(f.b1) || !finite(f.b2) || !finite(f.a1) || !finite(f.a2))
            broken("a filter coefficient is not finite", s);
        if (k > 0 && f.b0 == 0.0f) broken("b0 is 0 in a later section", s);
        // The engine doubles each word; the poles lie inside the unit circle when |A2| < 1 and |A1| < 1 + A2.
        const double a1 = 2.0 * f.a1, a2 = 2.0 * f.a2;
        if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) broken("a detection section is unstable", s);
    }
    const float followers[] = {p.envelopeFalling, p.envelopeRising,   p.smoother1Falling,
                               p.smoother1Rising, p.smoother2Falling, p.smoother2Rising};
    for (const float w : followers)
        if (!(w >= 0.0f && w < 1.0f)) broken("a follower coefficient is outside [0, 1)", s);
    if (!(p.splitCoefficient > -1.0f && p.splitCoefficient < 1.0f)) broken("the split is outside (-1, 1)", s);
    if (p.tableOffset != 0) broken("the table offset is not 0", s);
    if (p.listen != (s.listen != 0 ? 1 : 0)) broken("listen is not the setting's", s);
    if (!(d.detectorScale > 0.0 && std::isfinite(d.detectorScale))) broken("the detector scale", s);
    // A steady full-scale sine at the frequency, with 24 dB to spare, keeps its index below 2^31.
    if (!(p.tableScale >= 1 && static_cast<double>(p.tableScale) * d.detectorScale * 16.0 < 2147483648.0))
        broken("the table scale lets a full-scale signal overflow the index", s);
    if (d.table[0] != 1.0f) broken("the table does not start at unity", s);
    for (int i = 0; i < DEESS_TABLE_SIZE; ++i) {
        if (!(d.table[i] > 0.0f && d.table[i] <= 1.0f)) broken("a table gain is outside (0, 1]", s);
        if (i > 0 && d.table[i] > d.table[i - 1]) broken("the table rises with the level", s);
    }
    if (!(d.heardFraction >= 0.0 && d.heardFraction <= 1.0))
        broken("the heard fraction is outside [0, 1]", s);
    if (s.mode == DEESS_MODE_WIDE ? d.splitFrequency != 0.0
                                  : !(d.splitFrequency > 0.0 && d.splitFrequency < s.sampleRate / 2.0))
        broken("the split frequency reported", s);
    // A range beyond the ceiling is designed at the ceiling, and what the table holds is heard as no more
    // than the range in force.
    const double ceiling = deess_range_ceiling_db(&s);
    if (d.rangeCeilingDb != ceiling) broken("the design's ceiling is not the library's", s);
    if (d.rangeInForceDb != (s.rangeDb > ceiling ? ceiling : s.rangeDb))
        broken("the range in force is neither the range nor its ceiling", s);
    const double deepest = deess_heard_reduction_db(&d, d.table[DEESS_TABLE_SIZE - 1]);
    if (!(deepest <= 0.0 && deepest >= -d.rangeInForceDb - 1e-3))
        broken("the table is heard deeper than the range in force", s);
    if (deess_heard_reduction_db(&d, 1.0) != 0.0) broken("unity is heard as a reduction", s);
    if (d.thresholdDb != s.thresholdDb) broken("the designed threshold", s);
    if (!(d.voiceFalling > 0.0 && d.voiceFalling < 1.0)) broken("the voice's fall", s);
    if (s.relative != 0 ? !(d.voiceFloorPower > 0.0 && std::isfinite(d.voiceFloorPower))
                        : d.voiceFloorPower != 0.0)
        broken("the voice's floor", s);
}

// The range ceiling: NaN exactly when the other settings are refused, 0 for a ratio of 1, else within the
// range's limits; a range is a bound, so the range alone never makes settings refused.
void checkCeiling(const DeessSettings& s, bool accepted) {
    const double ceiling = deess_range_ceiling_db(&s);
    DeessSettings noRange = s;
    noRange.rangeDb = 0.0;
    const bool othersAccepted = deess_validate(&noRange, nullptr, 0) == DEESS_OK;
    if (std::isnan(ceiling) != !othersAccepted)
        broken("the ceiling is NaN where the others are fine, or not", s);
    if (!othersAccepted) return;
    if (!(s.ratio > 1.0)) {
        if (ceiling != 0.0) broken("the ceiling is not 0 with a ratio of 1", s);
        return;
    }
    const double top = deess_setting_info(DEESS_SETTING_RANGE)->maximum;
    if (!(ceiling >= 0.0 && ceiling <= top)) broken("the ceiling is outside the range's limits", s);
    if (!accepted && s.rangeDb > ceiling && s.rangeDb <= top) {
        DeessSettings within = s;
        within.rangeDb = ceiling;
        if (deess_validate(&within, nullptr, 0) == DEESS_OK)
            broken("a range above the ceiling is refused", s);
    }
    DeessSettings clamped = s;
    clamped.rangeDb = ceiling;
    char message[256];
    if (deess_validate(&clamped, message, sizeof message) != DEESS_OK)
        broken("a range clamped to the ceiling is refused:", s, message);
}

// The relative threshold's follower over blocks of arbitrary samples (NaN and infinities included), and
// the settling of an arbitrary state.
void followVoice(fuzzcase::Cursor& in, const DeessSettings& s, const DeessDesign& d) {
    DeessVoice voice;
    deess_voice_init(&voice);
    ProcessParams params = d.params;
    for (int block = 0; block < 16 && !in.empty(); ++block) {
        const uint8_t shape = in.byte();
        const int32_t count = in.byte() % (2 * DEESS_SETTLE_FRAMES + 1);
        // Two channels interleaved or one; floats as raw words or scaled, or 16-bit words.
        const ptrdiff_t stride = (shape & 1) ? 2 : 1;
        float samples[2 * (2 * DEESS_SETTLE_FRAMES + 1)];
        int16_t words[2 * (2 * DEESS_SETTLE_FRAMES + 1)];
        const float scale = std::ldexp(1.0f, static_cast<int>(shape >> 3) - 16);
        for (int32_t i = 0; i < count * stride; ++i) {
            if ((shape & 6) == 0)
                samples[i] = in.raw<float>();
            else
                samples[i] = static_cast<float>(static_cast<int8_t>(in.byte())) * scale;
            words[i] = static_cast<int16_t>(in.u16());
        }
        for (ptrdiff_t c = 0; c < stride; ++c) {
            if ((shape & 6) == 6)
                deess_voice_measure_int16(&voice, words + c, stride, count);
            else
                deess_voice_measure(&voice, samples + c, stride, count);
        }
        deess_voice_follow(&d, &voice, &params);
        if (!(voice.power >= 0.0 && std::isfinite(voice.power))) broken("the voice's power", s);
        if (!(params.tableScale >= 1 && params.tableScale <= d.params.tableScale))
            broken("the followed table scale leaves [1, the design's]", s);
        if (s.relative == 0 && params.tableScale != d.params.tableScale)
            broken("an absolute threshold moved", s);
        const double threshold = deess_threshold_db(&d, &params);
        if (!(std::isfinite(threshold) && threshold >= d.thresholdDb)) broken("the threshold in force", s);

        ProcessParams applied = d.params;
        deess_voice_apply(&d, &voice, &applied);
        if (applied.tableScale != params.tableScale)
            broken("applying the voice differs from following it", s);

        ProcessState state;
        deess_init_state(&state);
        state.mono.envelope = in.raw<float>();
        state.mono.smoother1 = in.raw<float>();
        state.mono.smoother2 = in.raw<float>();
        const ProcessState before = state;
        deess_settle_state_params(&d, &params, &state);
        const float* after[2] = {&state.mono.smoother1, &state.mono.smoother2};
        const float* was[2] = {&before.mono.smoother1, &before.mono.smoother2};
        for (int k = 0; k < 2; ++k)
            if (std::memcmp(after[k], was[k], sizeof(float)) != 0 && *after[k] != 1.0f)
                broken("settling moved a smoother anywhere but to unity", s);
        (void)deess_detector_level_db(&d, state.mono.envelope);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcase::Cursor in(data, size);
    const DeessSettings s = fuzzcase::decodeSettings(in);
    const size_t shortSize = in.byte() % 24;

    char message[512];
    std::memset(message, 0x5A, sizeof message);
    const DeessStatus status = deess_validate(&s, message, sizeof message);
    if (status != DEESS_OK && status != DEESS_BAD_SETTING) broken("validate returned an unknown status", s);
    if (std::memchr(message, '\0', sizeof message) == nullptr) broken("the message is not terminated", s);
    if (status == DEESS_OK ? message[0] != '\0' : !namesASetting(message))
        broken("the message does not fit the status:", s, message);
    checkTruncated(s, message, shortSize);

    DeessDesign design;
    std::memset(&design, 0xA5, sizeof design);
    const DeessDesign untouched = design;
    char designMessage[512];
    const DeessStatus designed = deess_design(&s, &design, designMessage, sizeof designMessage);
    if (designed != status || std::strcmp(designMessage, message) != 0)
        broken("design and validate disagree:", s, designMessage);
    checkCeiling(s, status == DEESS_OK);
    if (designed != DEESS_OK) {
        if (std::memcmp(&design, &untouched, sizeof design) != 0)
            broken("a refused design wrote the design", s);
        return 0;
    }
    checkDesign(s, design);
    followVoice(in, s, design);
    return 0;
}
