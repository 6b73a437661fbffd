// libFuzzer target: the settings table's text functions on arbitrary input. Any text given to
// deess_setting_parse() for any id is read or refused with a message; a value read is one the row can
// hold, stores through deess_setting_set() and reads back unchanged; a formatted value reads back to the
// same text; the lookups by name, option and keyword and the presets find only what is there; and no
// function writes past a short buffer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "deess_design.h"
#include "deess_settings.h"
#include "settings_case.h"

namespace {

[[noreturn]] void broken(const char* what, int id, const char* text) {
    std::fprintf(stderr, "settings fuzz: %s (id %d, text '%s')\n", what, id, text);
    std::abort();
}

constexpr char kCanary = 0x5A;
// Six digits of a number near the largest double may print above it; no setting comes near.
constexpr double kLargestShown = 1e300;

// A function that formats like snprintf, called with a short buffer: the same count, the start of the
// full text, terminated, and nothing past the buffer touched.
template <typename Format> void checkShort(Format format, const std::string& full, size_t size, int id) {
    char buffer[48];
    std::memset(buffer, kCanary, sizeof buffer);
    const int n = format(size == 0 ? nullptr : buffer, size);
    if (n != static_cast<int>(full.size())) broken("a short buffer changes the count", id, full.c_str());
    for (size_t i = size; i < sizeof buffer; ++i)
        if (buffer[i] != kCanary) broken("text ran past its buffer", id, full.c_str());
    if (size > 0 && (std::strlen(buffer) != (size - 1 < full.size() ? size - 1 : full.size()) ||
                     full.compare(0, std::strlen(buffer), buffer) != 0))
        broken("a short buffer does not hold the text's start", id, full.c_str());
}

std::string formatted(int id, double value) {
    char text[512];
    const int n = deess_setting_format(id, value, text, sizeof text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) broken("a formatted value is too long", id, text);
    return text;
}

// Read a value, expecting success; returns it.
double readBack(int id, const std::string& text) {
    double value = 0.0;
    char message[256];
    if (deess_setting_parse(id, text.c_str(), &value, message, sizeof message) != DEESS_OK)
        broken("a formatted value does not read back:", id, (text + " -> " + message).c_str());
    return value;
}

// Format, strip the unit, read back, format again: the same text, and (for a number) within the
// rounding of the printed digits.
void checkRoundTrip(int id, double value) {
    const DeessSettingInfo* r = deess_setting_info(id);
    const std::string text = formatted(id, value);
    if (r == nullptr) {
        if (text != "?") broken("an unknown id formats as something", id, text.c_str());
        return;
    }
    std::string number = text;
    if (r->kind == DEESS_KIND_NUMBER && r->unit[0] != '\0') {
        const std::string unit = std::string(" ") + r->unit;
        if (number.size() < unit.size() ||
            number.compare(number.size() - unit.size(), unit.size(), unit) != 0)
            broken("a number is formatted without its unit", id, text.c_str());
        number.resize(number.size() - unit.size());
    }
    const bool readable =
        r->kind == DEESS_KIND_SWITCH ||
        (r->kind == DEESS_KIND_NUMBER
             ? std::fabs(value) <= kLargestShown
             : value >= 0.0 && value < deess_setting_choice_count(id) && value == std::floor(value));
    if (!readable) {
        // Not finite, or a choice word no row holds: shown as a number, refused on reading.
        double ignored = 0.0;
        char message[256] = "";
        if (!std::isfinite(value) &&
            deess_setting_parse(id, number.c_str(), &ignored, message, sizeof message) != DEESS_BAD_SETTING)
            broken("a value that is not finite reads back", id, text.c_str());
        return;
    }
    const double back = readBack(id, number);
    if (r->kind == DEESS_KIND_SWITCH) {
        if (back != (value != 0.0 ? 1.0 : 0.0)) broken("a switch reads back changed", id, text.c_str());
    } else if (r->kind == DEESS_KIND_CHOICE) {
        if (back != value) broken("a choice reads back changed", id, text.c_str());
    } else if (!(std::fabs(back - value) <=
                 5.000001e-6 * std::fabs(value) + std::numeric_limits<double>::denorm_min())) {
        // %g keeps six significant digits.
        broken("a number reads back beyond the rounding of its digits", id, text.c_str());
    }
    if (formatted(id, back) != text) broken("a value read back formats differently", id, text.c_str());
}

void checkParse(int id, const char* text, size_t shortSize) {
    double value = 12345.0;
    char message[512];
    std::memset(message, kCanary, sizeof message);
    const DeessStatus status = deess_setting_parse(id, text, &value, message, sizeof message);
    if (std::memchr(message, '\0', sizeof message) == nullptr)
        broken("the message is not terminated", id, text);
    const DeessSettingInfo* r = deess_setting_info(id);
    if (status != DEESS_OK) {
        if (status != DEESS_BAD_SETTING || message[0] == '\0')
            broken("a refusal without a message", id, text);
        if (value != 12345.0) broken("a refused text stored a value", id, text);
        // A short buffer holds the message's start.
        char buffer[40];
        std::memset(buffer, kCanary, sizeof buffer);
        double ignored = 0.0;
        deess_setting_parse(id, text, &ignored, shortSize == 0 ? nullptr : buffer, shortSize);
        for (size_t i = shortSize; i < sizeof buffer; ++i)
            if (buffer[i] != kCanary) broken("a message ran past its buffer", id, text);
        if (shortSize > 0 && std::strncmp(buffer, message, shortSize - 1) != 0)
            broken("a short buffer does not hold the message's start", id, text);
        return;
    }
    if (r == nullptr || message[0] != '\0') broken("success for no row, or with a message", id, text);
    if (r->kind == DEESS_KIND_NUMBER
            ? !std::isfinite(value)
            : !(value >= 0.0 && value < deess_setting_choice_count(id) && value == std::floor(value)))
        broken("a value read that the row cannot hold", id, text);

    // What was read is stored and read back unchanged, and the settings it lands in are judged.
    DeessSettings s;
    deess_default_settings(&s, 48000.0);
    char setMessage[256];
    if (deess_setting_set(&s, id, value, setMessage, sizeof setMessage) != DEESS_OK)
        broken("a value read is not stored:", id, setMessage);
    if (deess_setting_get(&s, id) != value) broken("a stored value reads back changed", id, text);
    if ((r->flags & DEESS_SETTING_CLEARS_BANDWIDTH) && s.bandwidth != 0.0)
        broken("the bandwidth stays", id, text);
    if ((r->flags & DEESS_SETTING_SETS_RELATIVE) && s.relative != DEESS_THRESHOLD_RELATIVE)
        broken("the relative mode stays off", id, text);
    char validation[256];
    if (deess_validate(&s, validation, sizeof validation) != DEESS_OK && validation[0] == '\0')
        broken("a refusal without a message", id, text);
    checkRoundTrip(id, value);
}

void checkLookups(const char* text) {
    const int byName = deess_setting_by_name(text), byOption = deess_setting_by_option(text),
              byKeyword = deess_setting_by_keyword(text);
    if (byName != -1 && std::strcmp(deess_setting_info(byName)->name, text) != 0)
        broken("by name", byName, text);
    if (byOption != -1 && std::strcmp(deess_setting_info(byOption)->option, text) != 0)
        broken("by option", byOption, text);
    if (byKeyword != -1 && std::strcmp(deess_setting_info(byKeyword)->keyword, text) != 0)
        broken("by keyword", byKeyword, text);
    DeessSettings s, before;
    deess_default_settings(&s, 48000.0);
    before = s;
    const int preset = deess_apply_preset(&s, text);
    bool known = false;
    for (const char* const* name = deess_preset_names(); *name != nullptr; ++name)
        known = known || std::strcmp(*name, text) == 0;
    if ((preset == 0) != known) broken("a preset found that is not there, or not found", -1, text);
    if (preset != 0 && std::memcmp(&s, &before, sizeof s) != 0) broken("an unknown preset changed", -1, text);
    if (preset == 0 && deess_validate(&s, nullptr, 0) != DEESS_OK) broken("a preset is refused", -1, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzcase::Cursor in(data, size);
    // Every row and a few ids on either side of the table.
    const int id = static_cast<int>(in.byte() % (deess_setting_count() + 4)) - 2;
    const size_t shortSize = in.byte() % 32;
    const double value = in.raw<double>();
    const std::vector<char> text = in.text(300);

    checkParse(id, text.data(), shortSize);
    checkLookups(text.data());
    checkRoundTrip(id, value);
    const std::string shown = formatted(id, value);
    checkShort([&](char* b, size_t n) { return deess_setting_format(id, value, b, n); }, shown, shortSize,
               id);
    char range[512];
    const int n = deess_setting_describe_range(id, range, sizeof range);
    if (n < 0 || static_cast<size_t>(n) >= sizeof range) broken("a range description is too long", id, range);
    checkShort([&](char* b, size_t k) { return deess_setting_describe_range(id, b, k); }, range, shortSize,
               id);
    return 0;
}
