// How the audio thread wakes the core's design thread: a doorbell the thread sleeps on until it rings. The
// thread waits without a timeout, so an idle instance costs no wake-up at all; ringing is one
// non-blocking semaphore post (a futex wake on Linux, ReleaseSemaphore on Windows), made only when the
// thread may be asleep (see Core). Tests inject their own doorbell to watch the waits.
#pragma once

#include <memory>

namespace zd::plugin {

class Doorbell {
public:
    virtual ~Doorbell() = default;
    // Any thread, the audio thread included: wakes one wait(), now or the next one to come. Never blocks.
    virtual void ring() noexcept = 0;
    // The design thread: sleeps until a ring, however long that takes. A ring made before the wait
    // returns at once; rings do not collapse (each wakes one wait).
    virtual void wait() noexcept = 0;
};

// The platform's semaphore; nullptr if the system refuses one.
std::unique_ptr<Doorbell> makeSemaphoreDoorbell();

} // namespace zd::plugin
