// The plugin core (plugin/) driven directly, without a format around it: its mailbox, its design-fallback
// policy, where a change lands in sample time, the design thread's sleep, values held to their ranges at
// arrival, and a stream whose controls all move on every block and then hold, with each way of
// designing.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "deess_plugin.h"
#include "design_worker.h"
#include "test_signal.h"

using namespace zd::plugin;

namespace {

using Signal = lv2test::Signal;

// ---- mailbox ------------------------------------------------------------------------------------------

struct Payload {
    uint32_t serial;
    uint32_t copies[64]; // all equal to serial: a torn slot shows as a mismatch
};

TEST_CASE("the mailbox hands over the newest post, once, and replaces an older one not yet taken") {
    Payload slots[3] = {};
    SlotMailbox box(1);
    uint32_t writer = 0, reader = 2;
    CHECK_FALSE(box.hasNew());
    CHECK_FALSE(box.take(reader));
    CHECK(reader == 2);
    for (uint32_t serial : {1u, 2u, 3u}) {
        slots[writer].serial = serial;
        writer = box.post(writer);
    }
    CHECK(box.hasNew());
    REQUIRE(box.take(reader));
    CHECK(slots[reader].serial == 3); // not 1: the oldest is dropped, the newest kept
    CHECK_FALSE(box.take(reader));
    // The three slots stay distinct between the sides.
    CHECK(writer != reader);
}

TEST_CASE("between two threads, the reader sees whole posts, never an older after a newer, and the last") {
    constexpr uint32_t kPosts = 200000;
    Payload slots[3] = {};
    SlotMailbox box(1);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        uint32_t slot = 0;
        for (uint32_t serial = 1; serial <= kPosts; ++serial) {
            slots[slot].serial = serial;
            for (uint32_t& c : slots[slot].copies)
                c = serial;
            slot = box.post(slot);
        }
        done.store(true, std::memory_order_release);
    });
    uint32_t slot = 2, last = 0, taken = 0;
    bool whole = true, ordered = true;
    auto look = [&] {
        const Payload& p = slots[slot];
        for (uint32_t c : p.copies)
            whole = whole && c == p.serial;
        ordered = ordered && p.serial > last;
        last = p.serial;
        ++taken;
    };
    while (!done.load(std::memory_order_acquire))
        if (box.take(slot)) look();
    writer.join();
    if (box.take(slot)) look();
    CHECK(whole);
    CHECK(ordered);
    CHECK(last == kPosts);
    MESSAGE(taken << " of " << kPosts << " posts taken");
}

// ---- the design-fallback policy -----------------------------------------------------------------------

void defaults(float* v) {
    for (uint32_t id = 0; id < kControlCount; ++id)
        v[id] = controlDescriptor(id).defaultValue;
}

TEST_CASE("the design-fallback policy, case by case") {
    struct Row {
        const char* what;
        double rate;
        uint32_t id[3];
        float value[3];
        bool designed;
        uint32_t fallbacks;
    };
    const uint32_t none = kControlCount;
    const Row rows[] = {
        {"the defaults", 48000.0, {none, none, none}, {0, 0, 0}, true, kNoFallback},
        {"a frequency the rate can take", 48000.0, {kFrequency, none, none}, {9000, 0, 0}, true, kNoFallback},
        {"the widest band where the rate has room",
         48000.0,
         {kBandwidth, none, none},
         {4, 0, 0},
         true,
         kNoFallback},
        {"a frequency above Nyquist",
         16000.0,
         {kFrequency, none, none},
         {12000, 0, 0},
         true,
         kDefaultFrequency},
        {"a split frequency above Nyquist",
         22050.0,
         {kSplit, none, none},
         {12000, 0, 0},
         true,
         kDerivedSplit},
        {"a split frequency the rate can take",
         48000.0,
         {kSplit, none, none},
         {3000, 0, 0},
         true,
         kNoFallback},
        {"frequency and split above Nyquist",
         16000.0,
         {kFrequency, kSplit, none},
         {12000, 12000, 0},
         true,
         kDefaultFrequency | kDerivedSplit},
        // The band is narrowed before the split gives way: the steps go in their order, each while the
        // design still fails.
        {"the widest band and a split above Nyquist",
         22050.0,
         {kBandwidth, kSplit, kFrequency},
         {4, 12000, 3000},
         true,
         kNarrowedBand | kDerivedSplit},
    };
    for (const Row& row : rows) {
        CAPTURE(std::string(row.what));
        float v[kControlCount];
        defaults(v);
        for (int k = 0; k < 3; ++k)
            if (row.id[k] != none) v[row.id[k]] = row.value[k];
        static DeessDesign design, direct;
        const DesignOutcome outcome = designWithFallbacks(v, row.rate, &design);
        CHECK(outcome.designed == row.designed);
        CHECK(outcome.fallbacks == row.fallbacks);
        if (!outcome.designed) continue;
        // What the policy made is the design library's own design of the settings it arrived at, which
        // differ from the controls' where a step was taken and nowhere else.
        DeessSettings s;
        settingsFromControls(v, row.rate, &s);
        DeessSettings d;
        deess_default_settings(&d, row.rate);
        if (outcome.fallbacks & kDefaultFrequency) s.frequency = d.frequency;
        if (outcome.fallbacks & kDerivedSplit) s.splitFrequency = 0.0;
        if (outcome.fallbacks & kNarrowedBand) {
            CHECK(outcome.settings.bandwidth < s.bandwidth);
            s.bandwidth = outcome.settings.bandwidth;
        }
        s.rangeDb = std::fmin(s.rangeDb, deess_range_ceiling_db(&s));
        CHECK(s.frequency == outcome.settings.frequency);
        CHECK(s.bandwidth == outcome.settings.bandwidth);
        CHECK(s.splitFrequency == outcome.settings.splitFrequency);
        CHECK(s.rangeDb == outcome.settings.rangeDb);
        REQUIRE(deess_design(&s, &direct, nullptr, 0) == DEESS_OK);
        CHECK(std::memcmp(&direct, &design, sizeof design) == 0);
    }
}

// ---- values and rates ---------------------------------------------------------------------------------

TEST_CASE("values are held to their range when they arrive and read back so; not finite is the default") {
    Core core(1, 48000.0);
    REQUIRE(core.ok());
    const float nan = std::nanf("");
    struct Row {
        uint32_t id;
        float sent, reads;
    };
    const Row rows[] = {{kThreshold, -500.0f, -80.0f}, {kThreshold, 3.0f, 0.0f},   {kRatio, 1e9f, 20.0f},
                        {kThreshold, nan, -30.0f},     {kFrequency, nan, 6500.0f}, {kAttack, INFINITY, 1.0f},
                        {kAttack, -INFINITY, 1.0f},    {kMode, 7.0f, 1.0f},        {kListen, -3.0f, 0.0f},
                        {kRelease, 250.0f, 250.0f},    {kEnabled, nan, 1.0f},      {kStereo, 9.0f, 2.0f}};
    for (const Row& row : rows) {
        CAPTURE(row.id);
        CAPTURE(row.sent);
        core.setControl(row.id, row.sent);
        CHECK(core.control(row.id) == row.reads);
    }
}

TEST_CASE("the rates the core serves, and the landing delay at each") {
    const struct {
        double rate;
        bool served;
        uint32_t delay;
    } rows[] = {{0.0, false, 0},       {1.0, false, 0},       {7999.0, false, 0},
                {8000.0, true, 80},    {44100.0, true, 441},  {48000.0, true, 480},
                {88200.0, true, 1621}, {96000.0, true, 1920}, {192000.0, true, 7680},
                {192001.0, false, 0},  {384000.0, false, 0},  {std::nan(""), false, 0}};
    for (const auto& row : rows) {
        CAPTURE(row.rate);
        CHECK(Core::servesRate(row.rate) == row.served);
        if (row.served) {
            CHECK(Core::landingDelay(row.rate) == row.delay);
            Core core(1, row.rate);
            CHECK(core.ok());
        }
    }
}

// ---- landing in sample time ---------------------------------------------------------------------------

// Designs where the core asks, at once, or refuses every `refuseEvery`-th time (asked again next block).
class InlineRunner final : public DesignRunner {
public:
    Core* core = nullptr;
    int refuseEvery = 0;
    int asked = 0;
    bool requestDesign() noexcept override {
        ++asked;
        if (refuseEvery > 0 && asked % refuseEvery == 0) return false;
        core->runPendingDesign();
        return true;
    }
};

struct Stream {
    Core core;
    Signal in, out;
    uint64_t pos = 0;
    Stream(int channels, double rate, size_t frames)
        : core(channels, rate), in(lv2test::testSignal(channels, rate, frames, 7)),
          out(channels, std::vector<float>(frames)) {}
    void process(uint32_t n) {
        const float* ip[2] = {};
        float* op[2] = {};
        for (size_t c = 0; c < in.size(); ++c) {
            ip[c] = in[c].data() + pos;
            op[c] = out[c].data() + pos;
        }
        core.process(ip, op, n);
        pos += n;
    }
};

TEST_CASE("a change seen at frame n lands on the first settle point at or after n plus the delay") {
    struct Row {
        double rate;
        uint32_t block;
        uint32_t changeBlock;
        bool offline;
        int refuseEvery;
    };
    const Row rows[] = {{48000.0, 256, 10, true, 0},  {48000.0, 100, 37, true, 0},
                        {44100.0, 1000, 5, true, 0},  {192000.0, 512, 9, true, 0},
                        {48000.0, 256, 10, false, 0}, {44100.0, 77, 50, false, 0},
                        {96000.0, 4096, 3, false, 0}, {48000.0, 64, 20, false, 2}};
    for (const Row& row : rows) {
        CAPTURE(row.rate);
        CAPTURE(row.block);
        CAPTURE(row.offline);
        CAPTURE(row.refuseEvery);
        Stream s(1, row.rate, static_cast<size_t>(row.block) * (row.changeBlock + 200));
        InlineRunner runner;
        runner.core = &s.core;
        runner.refuseEvery = row.refuseEvery;
        s.core.useRunner(&runner);
        s.core.setLanding(Landing::SampleTime);
        s.core.setOffline(row.offline);
        s.core.activate();
        for (uint32_t b = 0; b < row.changeBlock; ++b)
            s.process(row.block);
        const uint64_t seen = s.pos;
        s.core.setControl(kThreshold, -48.0f);
        s.process(row.block);
        // A runner that refused the request was asked again a block later; its design lands on the first
        // settle point after it was made, if that is past the rule's point.
        uint64_t expected = Core::landingPoint(seen, row.rate);
        if (row.refuseEvery > 0 && runner.asked % row.refuseEvery == 0) {
            const uint64_t asked = seen + row.block;
            expected = std::max(expected, (asked + DEESS_SETTLE_FRAMES - 1) / DEESS_SETTLE_FRAMES *
                                              DEESS_SETTLE_FRAMES);
        }
        while (s.pos < expected + row.block)
            s.process(row.block);
        CHECK(s.core.landedAt() == expected);
        CHECK(s.core.designValues()[kThreshold] == -48.0f);
        CHECK_FALSE(s.core.designPending());
    }
}

TEST_CASE("offline, the values the first block brings hold from its first frame") {
    Stream s(2, 48000.0, 4096);
    s.core.setLanding(Landing::SampleTime);
    s.core.setOffline(true);
    s.core.activate();
    s.core.setControl(kRatio, 9.0f);
    s.process(512);
    CHECK(s.core.landedAt() == 0);
    CHECK(s.core.designValues()[kRatio] == 9.0f);
    // In real time they land by the rule.
    Stream r(2, 48000.0, 4096);
    r.core.setLanding(Landing::SampleTime);
    InlineRunner runner;
    runner.core = &r.core;
    r.core.useRunner(&runner);
    r.core.activate();
    r.core.setControl(kRatio, 9.0f);
    r.process(512);
    r.process(512);
    CHECK(r.core.landedAt() == Core::landingPoint(0, 48000.0));
}

// Takes every request and designs only when the test says (runPendingDesign()), as a busy thread would.
class LateRunner final : public DesignRunner {
public:
    bool requestDesign() noexcept override { return true; }
};

TEST_CASE("a new stream starts from the controls as they are, whatever designs the old one left behind") {
    // In real time: a design held for its point and a newer one finished behind it when the stream
    // restarts, the controls back at the held one's values.
    static double now = 0.0;
    Stream s(1, 48000.0, 64 * 64);
    LateRunner runner;
    s.core.useRunner(&runner);
    s.core.setLanding(Landing::SampleTime);
    s.core.useClock([] { return now; });
    s.core.activate();
    const auto block = [&] {
        s.process(64);
        now += 64 / 48000.0;
    };
    const float before = s.core.designValues()[kKnee];
    s.core.setControl(kKnee, 11.0f);
    block();
    REQUIRE(s.core.runPendingDesign());
    block(); // held, due at its point
    s.core.setControl(kKnee, before);
    block();
    REQUIRE(s.core.runPendingDesign()); // finished behind the held one
    s.core.setControl(kKnee, 11.0f);
    s.core.deactivate();
    s.core.activate();
    for (int k = 0; k < 40; ++k) {
        block();
        CHECK(s.core.landedAt() == 0);
        CHECK(s.core.designValues()[kKnee] == 11.0f);
    }
    CHECK_FALSE(s.core.designPending());
}

TEST_CASE("a host that sends blocks faster than real time is taken to render offline, until it does not") {
    static double now = 0.0;
    Stream s(1, 48000.0, 64 * 1024);
    s.core.setLanding(Landing::SampleTime);
    s.core.useClock([] { return now; });
    s.core.activate();
    const double block = 256 / 48000.0;
    for (uint32_t k = 0; k < kFastBlocks; ++k) {
        CHECK_FALSE(s.core.offline());
        s.process(256);
        now += 0.4 * block;
    }
    s.process(256);
    CHECK(s.core.offline());
    // One block late (the render waited for the processor), then fast again: still offline.
    now += 3.0 * block;
    s.process(256);
    CHECK(s.core.offline());
    now += 0.4 * block;
    s.process(256);
    CHECK(s.core.offline());
    // Two in a row at half their duration or later: real time again.
    now += 0.6 * block;
    s.process(256);
    CHECK(s.core.offline());
    now += 1.01 * block;
    s.process(256);
    CHECK_FALSE(s.core.offline());
    // Offline, a change designs inline where it lands, with no runner and no thread at all.
    for (uint32_t k = 0; k <= kFastBlocks; ++k) {
        s.process(256);
        now += 0.1 * block;
    }
    REQUIRE(s.core.offline());
    const uint64_t seen = s.pos;
    s.core.setControl(kKnee, 11.0f);
    for (int k = 0; k < 4; ++k) {
        s.process(256);
        now += 0.1 * block;
    }
    CHECK(s.core.landedAt() == Core::landingPoint(seen, 48000.0));
    CHECK(s.core.designValues()[kKnee] == 11.0f);
}

// ---- the design thread's sleep ------------------------------------------------------------------------

// A doorbell the test holds: counts the rings and the waits; a wait returns only when the test lets it
// (release()) after a ring.
class HeldDoorbell final : public Doorbell {
public:
    void ring() noexcept override {
        std::lock_guard<std::mutex> lock(m_);
        ++rings_;
        cv_.notify_all();
    }
    void wait() noexcept override {
        std::unique_lock<std::mutex> lock(m_);
        ++waits_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return answered_ < rings_ && released_ > answered_; });
        ++answered_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        ++released_;
        cv_.notify_all();
    }
    // Until the thread has entered its n-th wait.
    void awaitWaits(int n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return waits_ >= n; });
    }
    int rings() {
        std::lock_guard<std::mutex> lock(m_);
        return rings_;
    }
    int waits() {
        std::lock_guard<std::mutex> lock(m_);
        return waits_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int rings_ = 0, waits_ = 0, answered_ = 0, released_ = 0;
};

TEST_CASE("the design thread sleeps without a timeout and is rung once per request it is not bound to see") {
    for (const Landing landing : {Landing::WhenDesigned, Landing::SampleTime}) {
        CAPTURE(static_cast<int>(landing));
        HeldDoorbell bell;
        {
            Stream s(1, 48000.0, 256 * 400);
            s.core.setLanding(landing);
            REQUIRE(s.core.startDesignThread(&bell));
            s.core.activate();
            bell.awaitWaits(1);
            // At rest: no ring, and the thread stays in its first wait (it never looks by itself).
            for (int k = 0; k < 100; ++k)
                s.process(256);
            CHECK(bell.rings() == 0);
            CHECK(bell.waits() == 1);
            // A change rings once; more changes before the thread answers ring no more.
            for (int k = 0; k < 20; ++k) {
                s.core.setControl(kThreshold, -40.0f - static_cast<float>(k));
                s.process(256);
            }
            CHECK(bell.rings() == 1);
            bell.release();
            bell.awaitWaits(2);
            // It designed the newest, and sleeps again; the design lands.
            for (int k = 0; k < 10; ++k)
                s.process(256);
            CHECK(s.core.designValues()[kThreshold] == -59.0f);
            CHECK(bell.rings() == 1);
            CHECK(bell.waits() == 2);
            // The next change rings again.
            s.core.setControl(kThreshold, -30.0f);
            s.process(256);
            CHECK(bell.rings() == 2);
            bell.release();
            bell.awaitWaits(3);
            bell.release(); // for the ring that stops the thread
        }
        // The core's end rang the thread awake to stop it (the destructor joined it).
        CHECK(bell.rings() == 3);
    }
}

TEST_CASE("the meters cross to a reader on another thread while the audio thread writes them") {
    Stream s(2, 48000.0, 256 * 400);
    s.core.setLanding(Landing::SampleTime);
    REQUIRE(s.core.startDesignThread());
    s.core.activate();
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    float lowest = 0.0f;
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (uint32_t id = 0; id < kMeterCount; ++id)
                lowest = std::fmin(lowest, s.core.meter(id));
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int k = 0; k < 400; ++k) {
        if (k % 50 == 0) s.core.setControl(kThreshold, -50.0f + static_cast<float>(k / 50));
        s.process(256);
    }
    stop = true;
    reader.join();
    CHECK(reads.load() > 0);
    CHECK(lowest >= kDetectorFloor);
}

// ---- every control moving, then held ------------------------------------------------------------------

// Every control through its range, the switches toggled, on block `block`.
void automate(Core& core, uint32_t block) {
    for (uint32_t id = 0; id < kControlCount; ++id) {
        const ControlDescriptor& d = controlDescriptor(id);
        const double phase = std::fmod(block * 0.6180339887 + id * 0.137, 1.0);
        const float v =
            d.kind == ControlKind::Continuous
                ? static_cast<float>(d.minimum + phase * (d.maximum - d.minimum))
                : static_cast<float>(std::floor(d.minimum + phase * (d.maximum - d.minimum + 1.0)));
        core.setControl(id, std::fmin(v, d.maximum));
    }
    core.setControl(kEnabled, 1.0f); // the bypass fade is not the design's; it ends on
}

using WorkerThread = lv2test::DesignWorker;

enum class Way { OwnThread, HostWorker, RefusingWorker, Offline };

TEST_CASE("every control changed on every block, then held: the final values' design lands and stays") {
    const double rate = 48000.0;
    const uint32_t block = 192, moving = 300;
    for (const Way way : {Way::OwnThread, Way::HostWorker, Way::RefusingWorker, Way::Offline})
        for (const Landing landing : {Landing::WhenDesigned, Landing::SampleTime}) {
            if (way == Way::Offline && landing == Landing::WhenDesigned) continue;
            CAPTURE(static_cast<int>(way));
            CAPTURE(static_cast<int>(landing));
            // Silence while the controls move, so that the engine's state at the end does not depend on
            // which designs ran on the way; the signal starts once the last design has landed.
            const size_t frames = block * (moving + 3000);
            Stream s(2, rate, frames);
            for (auto& channel : s.in)
                std::fill(channel.begin(), channel.end(), 0.0f);
            WorkerThread* worker = nullptr;
            InlineRunner refusing;
            if (way == Way::OwnThread) REQUIRE(s.core.startDesignThread());
            if (way == Way::HostWorker) s.core.useRunner(worker = new WorkerThread(s.core));
            if (way == Way::RefusingWorker) {
                refusing.core = &s.core;
                refusing.refuseEvery = 3;
                s.core.useRunner(&refusing);
            }
            s.core.setLanding(landing);
            s.core.setOffline(way == Way::Offline);
            s.core.activate();
            for (uint32_t b = 0; b < moving; ++b) {
                automate(s.core, b);
                s.process(block);
            }
            float final[kControlCount];
            for (uint32_t id = 0; id < kControlCount; ++id)
                final[id] = s.core.control(id);
            // Held: blocks go on (at most a few seconds of waiting for a thread) until the design lands.
            for (int k = 0; k < 2000 && (s.core.designPending() ||
                                         std::memcmp(s.core.designValues(), final, sizeof final) != 0);
                 ++k) {
                s.process(block);
                if (way == Way::OwnThread || way == Way::HostWorker)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            CHECK(std::memcmp(s.core.designValues(), final, sizeof final) == 0);
            static DeessDesign expected;
            REQUIRE(designWithFallbacks(final, rate, &expected).designed);
            CHECK(std::memcmp(&s.core.designInUse(), &expected, sizeof expected) == 0);
            const uint64_t landed = s.core.landedAt();
            if (landing == Landing::SampleTime) CHECK(landed % DEESS_SETTLE_FRAMES == 0);
            // After the crossfade, the signal: the output from there is that of a core that has had the
            // final design from the start.
            const uint64_t start =
                (s.pos + static_cast<uint64_t>(rate) / 10) / DEESS_SETTLE_FRAMES * DEESS_SETTLE_FRAMES;
            REQUIRE(start + 8192 < frames);
            const Signal signal = lv2test::testSignal(2, rate, frames - start, 11);
            for (int c = 0; c < 2; ++c)
                std::copy(signal[c].begin(), signal[c].end(), s.in[c].begin() + static_cast<long>(start));
            while (s.pos < frames)
                s.process(static_cast<uint32_t>(std::min<uint64_t>(block, frames - s.pos)));
            delete worker;

            Stream r(2, rate, frames);
            r.in = s.in;
            for (uint32_t id = 0; id < kControlCount; ++id)
                r.core.setControl(id, final[id]);
            r.core.activate();
            while (r.pos < frames)
                r.process(static_cast<uint32_t>(std::min<uint64_t>(block, frames - r.pos)));
            bool same = true;
            for (int c = 0; c < 2; ++c)
                same = same && std::memcmp(s.out[c].data() + start, r.out[c].data() + start,
                                           (frames - start) * sizeof(float)) == 0;
            CHECK(same);
        }
}

} // namespace
