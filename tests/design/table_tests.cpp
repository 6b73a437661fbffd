// The settings table: every row reaches its own field and nothing else, names lead back to their row,
// defaults and limits agree with deess_default_settings() and deess_validate(), text goes both ways.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "deess_settings.h"
#include "design_harness.h"

using namespace designtest;

namespace {

// Checks the settings table through its public functions: lookup, set and get, defaults, limits,
// and text parsing and formatting. Most cases walk the ids from 0 up to the count, fetch the row,
// and compare what it states with what the library does to a real settings record. Two helpers
// serve them: one finds stray byte changes in a record, the other turns validation into a string
// that is empty on success. The row accessor dereferences the lookup unchecked, so it may only be
// given ids inside that range. Expected messages and ranges are literal text, so rewording them in
// the library means changing them here.
const DeessSettingInfo& rowOf(int id) { return *deess_setting_info(id); }

// Whether two settings records differ anywhere outside [offset, offset + width).
bool differOutside(const DeessSettings& a, const DeessSettings& b, size_t offset, size_t width) {
    // Comparing raw bytes means a field added to the record later is covered without touching this
    // helper; viewing an object through unsigned char is allowed for any type.
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    // Both parameters are references, so sizeof gives the size of the whole record, not of a
    // pointer.
    for (size_t i = 0; i < sizeof a; ++i)
        if ((i < offset || i >= offset + width) && x[i] != y[i]) return true;
    return false;
}

// Acceptance is reported as an empty string, so callers test it with empty() and otherwise match
// the text, which holds at most 199 characters.
std::string validationMessage(const DeessSettings& s) {
    char message[200] = "";
    return deess_validate(&s, message, sizeof message) == DEESS_OK ? std::string() : std::string(message);
}

} // namespace

TEST_CASE("each row is found by its name, option and keyword, and none of them is shared") {
    // Ids run from 0 without gaps and the click detection row is the last, so a row appended after
    // it must be named here. REQUIRE ends the case on a mismatch, because the loop below depends
    // on this count.
    REQUIRE(deess_setting_count() == DEESS_SETTING_DETECT_CLICKS + 1);
    CHECK(deess_setting_info(-1) == nullptr);
    CHECK(deess_setting_info(deess_setting_count()) == nullptr);
    // Each set collects what earlier rows used; insert().second is false for a value already
    // present, which is how a shared name shows up.
    std::set<std::string> names, options, keywords;
    std::set<int> shorts;
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = rowOf(id);
        const std::string name = r.name;
        CAPTURE(name);
        CHECK(names.insert(r.name).second);
        CHECK(options.insert(r.option).second);
        CHECK(keywords.insert(r.keyword).second);
        // Zero stands for no short option, and several rows may have none, so it is kept out of
        // the uniqueness check.
        if (r.shortOption != 0) CHECK(shorts.insert(r.shortOption).second);
        CHECK(deess_setting_by_name(r.name) == id);
        CHECK(deess_setting_by_option(r.option) == id);
        CHECK(deess_setting_by_keyword(r.keyword) == id);
        CHECK(std::strlen(r.label) > 0);
        CHECK(std::strlen(r.help) > 0);
        // These equalities between two conditions work both ways: a switch with a metavar fails
        // just as a non-switch without one does.
        CHECK((r.metavar == nullptr) == (r.kind == DEESS_KIND_SWITCH));
        CHECK((r.choices != nullptr) == (r.kind == DEESS_KIND_CHOICE));
        // Choices are stored as indices from 0, so the largest is one less than their count:
        // linked, unlinked and summed give a maximum of 2.
        if (r.kind != DEESS_KIND_NUMBER) CHECK(r.maximum == deess_setting_choice_count(id) - 1);
        CHECK((r.zeroMeaning != nullptr) == ((r.flags & DEESS_SETTING_ZERO_SPECIAL) != 0));
        CHECK((r.defaultNote != nullptr) == ((r.flags & DEESS_SETTING_RATE_DEFAULT) != 0));
        // Python keywords are identifiers.
        for (const char* k = r.keyword; *k; ++k)
            CHECK(((*k >= 'a' && *k <= 'z') || *k == '_' || (*k >= '0' && *k <= '9' && k != r.keyword)));
    }
    CHECK(deess_setting_by_name("loudness") == -1);
    CHECK(deess_setting_by_option(nullptr) == -1);
}

TEST_CASE("setting a row changes its own field only and reads back") {
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = rowOf(id);
        const std::string name = r.name;
        CAPTURE(name);
        DeessSettings s = defaults(48000.0);
        s.bandwidth = 1.5; // so that a row clearing it shows
        const DeessSettings before = s;
        // 7.25 has an exact binary form, so the read-back can be compared with ==. It also lies
        // outside some rows' limits, such as the threshold's -80 to 0, and is still accepted:
        // setting a value does not apply the range, deess_validate() does.
        const double value = r.kind == DEESS_KIND_NUMBER ? 7.25 : 1.0;
        // The buffer starts non-empty so that the check below proves success clears it.
        char message[120] = "x";
        REQUIRE(deess_setting_set(&s, id, value, message, sizeof message) == DEESS_OK);
        CHECK(std::string(message).empty());
        CHECK(deess_setting_get(&s, id) == value);
        const size_t width = r.fieldType == DEESS_FIELD_INT ? sizeof(int) : sizeof(double);
        CHECK(r.offset + width <= sizeof s);
        // Some rows change a second field on purpose. That effect is checked first and then
        // undone, so the byte comparison below sees only the row's own field.
        if (r.flags & DEESS_SETTING_CLEARS_BANDWIDTH) {
            CHECK(s.bandwidth == 0.0);
            s.bandwidth = before.bandwidth;
        }
        if (r.flags & DEESS_SETTING_SETS_RELATIVE) {
            CHECK(s.relative == DEESS_THRESHOLD_RELATIVE);
            s.relative = before.relative;
        }
        CHECK_FALSE(differOutside(s, before, r.offset, width));
    }
    // The fields by their names, as the rows state them.
    DeessSettings s = defaults(48000.0);
    s.thresholdDb = -41.0;
    s.splitFrequency = 3000.0;
    s.mode = DEESS_MODE_WIDE;
    s.stereo = DEESS_STEREO_UNLINKED;
    // Setting and reading by the same id would agree even if the row pointed at the wrong field.
    // Writing the struct members directly and reading them by id ties each of these ids to its
    // real field.
    CHECK(deess_setting_get(&s, DEESS_SETTING_THRESHOLD) == -41.0);
    CHECK(deess_setting_get(&s, DEESS_SETTING_SPLIT) == 3000.0);
    CHECK(deess_setting_get(&s, DEESS_SETTING_MODE) == 1.0);
    CHECK(deess_setting_get(&s, DEESS_SETTING_STEREO) == 1.0);
}

TEST_CASE("a value a row cannot hold is refused and nothing is stored") {
    struct Case {
        int id;
        double value;
        const char* message;
    };
    // 3e9 is whole but beyond a 32-bit int, and gets the same message as a fraction or a NaN. The
    // 116 in the last text is the relative row's id, 16, plus 100, so renumbering the ids changes
    // that string.
    const Case cases[] = {
        {DEESS_SETTING_MODE, 0.5, "mode: 0.5 is not a whole number"},
        {DEESS_SETTING_LISTEN, NAN, "listen: nan is not a whole number"},
        {DEESS_SETTING_STEREO, 3e9, "stereo: 3e+09 is not a whole number"},
        {-1, 1.0, "setting: no setting has the id -1"},
        {DEESS_SETTING_RELATIVE + 100, 1.0, "setting: no setting has the id 116"},
    };
    for (const Case& c : cases) {
        DeessSettings s = defaults(48000.0);
        const DeessSettings before = s;
        char message[120] = "";
        CHECK(deess_setting_set(&s, c.id, c.value, message, sizeof message) == DEESS_BAD_SETTING);
        CHECK(std::string(message) == c.message);
        // The whole record is compared, so a refused call may not leave even a side effect on
        // another field behind.
        CHECK(std::memcmp(&s, &before, sizeof s) == 0);
    }
}

TEST_CASE("the table's defaults are the library's, at every rate where they do not move") {
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        CAPTURE(rate);
        DeessSettings s;
        deess_default_settings(&s, rate);
        for (int id = 0; id < deess_setting_count(); ++id) {
            const DeessSettingInfo& r = rowOf(id);
            const std::string name = r.name;
            CAPTURE(name);
            CHECK(deess_setting_default(id, rate) == deess_setting_get(&s, id));
            // A row flagged as depending on the rate has to match its tabled default only at 48
            // kHz; an unflagged row must match at each rate in the list.
            if (!(r.flags & DEESS_SETTING_RATE_DEFAULT) || rate == 48000.0)
                CHECK(deess_setting_get(&s, id) == r.defaultValue);
        }
        CHECK(validationMessage(s).empty());
    }
    // The frequency's rule: 6.5 kHz, at most 0.3 x the rate.
    CHECK(deess_setting_default(DEESS_SETTING_FREQUENCY, 8000.0) == 2400.0);
    CHECK(deess_setting_default(DEESS_SETTING_FREQUENCY, 16000.0) == 4800.0);
    // 0.3 x 22050 is 6615, so the 6500 cap applies, while 0.3 x 21000 is 6300 and stays below it:
    // the two rates lie on either side of the change at about 21667 Hz.
    CHECK(deess_setting_default(DEESS_SETTING_FREQUENCY, 22050.0) == 6500.0);
    CHECK(deess_setting_default(DEESS_SETTING_FREQUENCY, 21000.0) == 6300.0);
}

TEST_CASE("each number row's limits are the ones deess_validate() applies") {
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = rowOf(id);
        if (r.kind != DEESS_KIND_NUMBER) continue;
        const std::string name = r.name;
        CAPTURE(name);
        // In such a row 0 carries a meaning of its own and is accepted even when it lies below the
        // minimum, which is why the control may start at 0 further down.
        const bool zero = (r.flags & DEESS_SETTING_ZERO_SPECIAL) != 0;
        CHECK(std::isfinite(r.minimum));
        CHECK(std::isfinite(r.controlMinimum));
        CHECK(std::isfinite(r.controlMaximum));
        CHECK(r.controlMinimum <= r.defaultValue);
        CHECK(r.defaultValue <= r.controlMaximum);
        CHECK((r.controlMinimum >= r.minimum || (zero && r.controlMinimum == 0.0)));
        CHECK(r.controlMaximum <= r.maximum);
        // A row bounded by Nyquist has no fixed upper limit and holds an infinite maximum instead;
        // the other number rows need a finite one.
        CHECK(std::isfinite(r.maximum) == !(r.flags & DEESS_SETTING_BELOW_NYQUIST));
        // Just outside either end is refused, naming the row; at 192 kHz Nyquist lies beyond the
        // control bounds, so the row's own limit speaks.
        const double below = zero ? -0.5 : r.minimum - std::fmax(0.01, std::fabs(r.minimum) * 1e-3);
        // A minimum of -80 is tried at -80.08 and one of 1 at 0.99; where 0 is special, -0.5 falls
        // below both 0 and the range. At the top, 100 becomes 100.11, and the added 0.01 moves a
        // maximum of 0 off itself. An infinite maximum is replaced by 96000, exactly Nyquist at
        // 192 kHz, which is already refused.
        for (double v : {below, std::isfinite(r.maximum) ? r.maximum * 1.001 + 0.01 : 96000.0}) {
            DeessSettings s = defaults(192000.0);
            // The status and message are not needed here: the out-of-range value has to reach the
            // record so that validation can refuse it.
            deess_setting_set(&s, id, v, nullptr, 0);
            const std::string message = validationMessage(s);
            CAPTURE(v);
            // rfind with position 0 can only match at the start, so this asks whether the message
            // begins with the row's name and a colon.
            CHECK(message.rfind(std::string(r.name) + ": ", 0) == 0);
        }
    }
}

TEST_CASE("values are read from text and written as people read them") {
    struct Parse {
        int id;
        const char* text;
        double value;    // when it is accepted
        const char* why; // when it is not
    };
    // The whole text must be a finite number: trailing units, an empty string, a written infinity
    // and an exponent too large for a double are each refused. Choice words belong to their row,
    // so "wide" is valid for the mode but not for the stereo setting.
    const Parse parses[] = {
        {DEESS_SETTING_THRESHOLD, "-30", -30.0, nullptr},
        {DEESS_SETTING_THRESHOLD, "-3e1", -30.0, nullptr},
        {DEESS_SETTING_THRESHOLD, "loud", 0, "'loud' is not a number"},
        {DEESS_SETTING_THRESHOLD, "-30dB", 0, "'-30dB' is not a number"},
        {DEESS_SETTING_THRESHOLD, "", 0, "'' is not a number"},
        {DEESS_SETTING_RATIO, "inf", 0, "'inf' is not a number"},
        {DEESS_SETTING_RATIO, "1e999", 0, "'1e999' is not a number"},
        {DEESS_SETTING_MODE, "wide", 1.0, nullptr},
        {DEESS_SETTING_MODE, "narrow", 0, "'narrow' is neither split nor wide"},
        {DEESS_SETTING_DETECTION, "highpass", 1.0, nullptr},
        {DEESS_SETTING_STEREO, "unlinked", 1.0, nullptr},
        {DEESS_SETTING_STEREO, "summed", 2.0, nullptr},
        {DEESS_SETTING_STEREO, "wide", 0, "'wide' is none of linked, unlinked, summed"},
        {DEESS_SETTING_LISTEN, "on", 1.0, nullptr},
        {DEESS_SETTING_DELTA, "false", 0.0, nullptr},
        {DEESS_SETTING_DELTA, "maybe", 0, "'maybe' is neither on nor off"},
    };
    for (const Parse& p : parses) {
        const std::string text = p.text;
        CAPTURE(text);
        // A value that no case expects, so the check in the refusal branch shows that a failed
        // parse leaves the caller's variable alone.
        double v = -99.0;
        char message[120] = "x";
        const DeessStatus status = deess_setting_parse(p.id, p.text, &v, message, sizeof message);
        if (p.why == nullptr) {
            CHECK(status == DEESS_OK);
            CHECK(v == p.value);
        } else {
            CHECK(status == DEESS_BAD_SETTING);
            CHECK(std::string(message) == p.why);
            CHECK(v == -99.0);
        }
    }
    struct Shown {
        int id;
        double value;
        const char* text;
    };
    // The last entry is a mode index with no matching word; it is written as a plain number.
    const Shown shown[] = {
        {DEESS_SETTING_THRESHOLD, -30.0, "-30 dBFS"},
        {DEESS_SETTING_FREQUENCY, 6000.0, "6000 Hz"},
        {DEESS_SETTING_RATIO, 4.0, "4"},
        {DEESS_SETTING_MODE, 1.0, "wide"},
        {DEESS_SETTING_STEREO, 2.0, "summed"},
        {DEESS_SETTING_LISTEN, 1.0, "on"},
        {DEESS_SETTING_DELTA, 0.0, "off"},
        {DEESS_SETTING_MODE, 7.0, "7"},
    };
    for (const Shown& s : shown) {
        char text[60];
        deess_setting_format(s.id, s.value, text, sizeof text);
        CHECK(std::string(text) == s.text);
    }
    // The records are reused for their id and text only; the value is a filler that the loop does
    // not read.
    const Shown ranges[] = {
        {DEESS_SETTING_THRESHOLD, 0, "-80 to 0 dBFS"},
        {DEESS_SETTING_FREQUENCY, 0, "1000 Hz up to below Nyquist"},
        {DEESS_SETTING_RATIO, 0, "1 to 100"},
        {DEESS_SETTING_MODE, 0, "split or wide"},
        {DEESS_SETTING_STEREO, 0, "linked, unlinked or summed"},
        {DEESS_SETTING_LISTEN, 0, "off or on"},
    };
    for (const Shown& s : ranges) {
        char text[60];
        const int n = deess_setting_describe_range(s.id, text, sizeof text);
        CHECK(std::string(text) == s.text);
        // The returned length leaves out the terminating zero, as strlen does.
        CHECK(n == static_cast<int>(std::strlen(s.text)));
    }
    // Cut to the caller's buffer, the length it would have taken still returned.
    char small[6];
    // "linked, unlinked or summed" has 26 characters; a buffer of 6 keeps five of them and the
    // terminator, so a caller can detect the cut by comparing the result with its buffer size.
    CHECK(deess_setting_describe_range(DEESS_SETTING_STEREO, small, sizeof small) == 26);
    CHECK(std::string(small) == "linke");
}
