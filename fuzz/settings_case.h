// How the fuzz targets of the host layers read their bytes: a cursor that reads zeros once the input is
// used up, and user settings decoded slot by slot (the rate, then one slot per row of the settings
// table), each kept at its default, drawn inside the row's limits, taken as raw bits or picked from the
// values at and just beyond the edges. The seed writer encodes with the same tags, so that the committed
// seeds decode as they were written.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "deess_design.h"
#include "deess_settings.h"

namespace fuzzcase {

class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    size_t left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <typename T> T raw() {
        unsigned char bytes[sizeof(T)] = {};
        for (unsigned char& b : bytes)
            b = byte();
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    uint16_t u16() { return raw<uint16_t>(); }
    // What is left, as text up to the first zero byte (which it consumes), at most `longest` bytes.
    std::vector<char> text(size_t longest) {
        std::vector<char> out;
        while (!empty() && out.size() < longest) {
            const char c = static_cast<char>(byte());
            if (c == '\0') break;
            out.push_back(c);
        }
        out.push_back('\0');
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// What a slot's tag asks for.
enum SlotKind : uint8_t { kKeepDefault = 0, kInRange = 1, kRawBits = 2, kEdge = 3, kLogInRange = 4 };
constexpr uint8_t kSlotKinds = 5;

constexpr double kLowestRate = 8000.0, kHighestRate = 192000.0;

// The values at and just beyond a number's limits, and those no setting should survive unchecked.
inline double edgeValue(uint8_t pick, double low, double high, double nyquist) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {low,
                             high,
                             std::nextafter(low, -inf),
                             std::nextafter(high, inf),
                             0.0,
                             -0.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             inf,
                             -inf,
                             nyquist,
                             std::nextafter(nyquist, 0.0),
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             DBL_MAX,
                             -DBL_MAX,
                             -1.0,
                             0.5 * (low + (std::isfinite(high) ? high : nyquist)),
                             2147483648.0,
                             -2147483649.0};
    return values[pick % (sizeof values / sizeof values[0])];
}

// One number between low and high (high finite), linearly or, for positive limits, logarithmically.
inline double drawn(uint16_t u, double low, double high, bool logarithmic) {
    const double share = u / 65535.0;
    if (logarithmic && low > 0.0) return low * std::pow(high / low, share);
    return low + (high - low) * share;
}

inline double decodeRate(Cursor& in) {
    const uint8_t tag = in.byte();
    switch (tag % kSlotKinds) {
    case kInRange:
    case kLogInRange:
        return drawn(in.u16(), kLowestRate, kHighestRate, tag % kSlotKinds == kLogInRange);
    case kRawBits:
        return in.raw<double>();
    case kEdge: {
        static const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 22050.0, 11025.0, 32000.0};
        const uint8_t pick = in.byte();
        if (pick & 0x80) return rates[pick % (sizeof rates / sizeof rates[0])];
        return edgeValue(pick, kLowestRate, kHighestRate, kHighestRate);
    }
    default:
        return 48000.0;
    }
}

// One row's slot into the settings (through the row's field, without deess_setting_set()'s side effects,
// so that every combination is reachable).
inline void decodeRow(Cursor& in, int id, DeessSettings& s) {
    const DeessSettingInfo& r = *deess_setting_info(id);
    const uint8_t tag = in.byte();
    char* field = reinterpret_cast<char*>(&s) + r.offset;
    const double nyquist = s.sampleRate / 2.0;
    const double high = std::isfinite(r.maximum) ? r.maximum : nyquist;
    if (r.fieldType == DEESS_FIELD_INT) {
        int32_t v = 0;
        switch (tag % kSlotKinds) {
        case kKeepDefault:
            return;
        case kRawBits:
            v = in.raw<int32_t>();
            break;
        default: {
            // Every valid value and one beyond either end.
            const int n = deess_setting_choice_count(id);
            v = static_cast<int32_t>(in.byte() % (n + 2)) - 1;
            break;
        }
        }
        std::memcpy(field, &v, sizeof v);
        return;
    }
    double v = 0.0;
    switch (tag % kSlotKinds) {
    case kKeepDefault:
        return;
    case kInRange:
    case kLogInRange:
        v = drawn(in.u16(), r.minimum, high, tag % kSlotKinds == kLogInRange);
        break;
    case kRawBits:
        v = in.raw<double>();
        break;
    default:
        v = edgeValue(in.byte(), r.minimum, r.maximum, nyquist);
        break;
    }
    std::memcpy(field, &v, sizeof v);
}

// The rate, the defaults for it, then every row in table order.
inline DeessSettings decodeSettings(Cursor& in) {
    DeessSettings s;
    deess_default_settings(&s, decodeRate(in));
    for (int id = 0; id < deess_setting_count(); ++id)
        decodeRow(in, id, s);
    return s;
}

// The seed writer's side: slots that decode to a chosen value.
inline void encodeKeep(std::vector<uint8_t>& out) { out.push_back(kKeepDefault); }
inline void encodeRawDouble(std::vector<uint8_t>& out, double v) {
    out.push_back(kRawBits);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}
inline void encodeRawInt(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(kRawBits);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}
// Settings as slots: the rate and every row as raw values, so the seed holds exactly these settings.
inline std::vector<uint8_t> encodeSettings(const DeessSettings& s) {
    std::vector<uint8_t> out;
    encodeRawDouble(out, s.sampleRate);
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const double v = deess_setting_get(&s, id);
        if (r.fieldType == DEESS_FIELD_INT)
            encodeRawInt(out, static_cast<int32_t>(v));
        else
            encodeRawDouble(out, v);
    }
    return out;
}

} // namespace fuzzcase
