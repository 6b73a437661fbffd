// The LV2 plugins' ports, written once: the plugin binary connects them from this table and the build
// writes the bundle's Turtle from it and the core's control and meter descriptors (ttl_ports.cpp), so that
// a port's index, symbol, range and text cannot disagree between the two. Constant data only.
#pragma once

#include <cstdint>

#include "deess_plugin.h"

namespace zd::lv2 {

enum class PortKind : uint8_t {
    Control,  // an input control: id is the core's ControlId
    Meter,    // an output control: id is the core's MeterId
    Latency,  // the latency report
    AudioIn,  // one audio input per channel: id is the channel
    AudioOut, // one audio output per channel
};

struct PortRow {
    PortKind kind;
    uint32_t id;
    bool optional; // lv2:connectionOptional: added after the first release, a host may leave it unconnected
};

// In port order, which never changes: a new port is appended, optional, and the minor version raised. The
// audio rows stand for one port per channel.
constexpr PortRow kPortRows[] = {
    {PortKind::Control, plugin::kFrequency, false},
    {PortKind::Control, plugin::kThreshold, false},
    {PortKind::Control, plugin::kRatio, false},
    {PortKind::Control, plugin::kRange, false},
    {PortKind::Control, plugin::kAttack, false},
    {PortKind::Control, plugin::kRelease, false},
    {PortKind::Control, plugin::kMode, false},
    {PortKind::Control, plugin::kSplit, false},
    {PortKind::Control, plugin::kListen, false},
    {PortKind::Control, plugin::kEnabled, false},
    {PortKind::Meter, plugin::kReductionMeter, false},
    {PortKind::Meter, plugin::kDetectorMeter, false},
    {PortKind::Latency, 0, false},
    {PortKind::AudioIn, 0, false},
    {PortKind::AudioOut, 0, false},
    {PortKind::Control, plugin::kBandwidth, true},
    {PortKind::Control, plugin::kKnee, true},
    {PortKind::Control, plugin::kDelta, true},
    {PortKind::Control, plugin::kStereo, true},
    {PortKind::Meter, plugin::kCeilingMeter, true},
    {PortKind::Control, plugin::kThresholdMode, true},
    {PortKind::Control, plugin::kRelative, true},
    {PortKind::Control, plugin::kDetection, true},
};
constexpr uint32_t kPortRowCount = sizeof kPortRows / sizeof kPortRows[0];

// One port of a plugin with `channels` channels: for an audio port, id is its channel.
struct Port {
    PortKind kind;
    uint32_t id;
    bool optional;
};

constexpr bool isAudio(PortKind k) { return k == PortKind::AudioIn || k == PortKind::AudioOut; }

constexpr uint32_t portCount(uint32_t channels) {
    uint32_t n = 0;
    for (const PortRow& r : kPortRows)
        n += isAudio(r.kind) ? channels : 1;
    return n;
}

// The port at an index; an index past the last gives a port of kind Latency with optional set, which
// callers treat as none (portCount() bounds every loop).
constexpr Port portAt(uint32_t index, uint32_t channels) {
    for (const PortRow& r : kPortRows) {
        const uint32_t width = isAudio(r.kind) ? channels : 1;
        if (index < width) return {r.kind, isAudio(r.kind) ? index : r.id, r.optional};
        index -= width;
    }
    return {PortKind::Latency, 0, true};
}

// Every control and meter of the core has exactly one port, and the latency one.
constexpr bool eachOnce() {
    for (uint32_t id = 0; id < plugin::kControlCount; ++id) {
        int n = 0;
        for (const PortRow& r : kPortRows)
            n += r.kind == PortKind::Control && r.id == id;
        if (n != 1) return false;
    }
    for (uint32_t id = 0; id < plugin::kMeterCount; ++id) {
        int n = 0;
        for (const PortRow& r : kPortRows)
            n += r.kind == PortKind::Meter && r.id == id;
        if (n != 1) return false;
    }
    int latency = 0;
    for (const PortRow& r : kPortRows)
        latency += r.kind == PortKind::Latency;
    return latency == 1;
}
static_assert(eachOnce(), "every control and meter of the core has one port, and there is one latency port");

} // namespace zd::lv2
