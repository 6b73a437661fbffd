/*
 * Builds the doorbell on a counting semaphore, Win32 or POSIX, whose count holds the rings not yet
 * waited for. Creating the semaphore can fail without an exception, so the factory checks ok()
 * before handing a doorbell out, and ring() and wait() rely on that check.
 */
#include "doorbell.h"

#include <cerrno>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <semaphore.h>
#endif

namespace zd::plugin {
namespace {

#if defined(_WIN32)
class SemaphoreDoorbell final : public Doorbell {
public:
    // The count starts at 0, so a first wait sleeps; two early rings let two waits through.
    SemaphoreDoorbell() : handle_(CreateSemaphoreA(nullptr, 0, 0x7fffffff, nullptr)) {}
    ~SemaphoreDoorbell() override {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    bool ok() const { return handle_ != nullptr; }
    void ring() noexcept override { ReleaseSemaphore(handle_, 1, nullptr); }
    void wait() noexcept override { WaitForSingleObject(handle_, INFINITE); }

private:
    HANDLE handle_;
};
#else
class SemaphoreDoorbell final : public Doorbell {
public:
    SemaphoreDoorbell() : ok_(sem_init(&sem_, 0, 0) == 0) {}
    ~SemaphoreDoorbell() override {
        // Only a semaphore that sem_init set up may be destroyed.
        if (ok_) sem_destroy(&sem_);
    }
    bool ok() const { return ok_; }
    // sem_post makes a system call only when a waiter sleeps, and never blocks.
    void ring() noexcept override { sem_post(&sem_); }
    void wait() noexcept override {
        // A signal handler can interrupt sem_wait; without the retry, wait() would return with no
        // ring.
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t sem_;
    bool ok_;
};
#endif

} // namespace

std::unique_ptr<Doorbell> makeSemaphoreDoorbell() {
    // With nothrow, a failed allocation ends in nullptr too, like a refused semaphore.
    std::unique_ptr<SemaphoreDoorbell> d(new (std::nothrow) SemaphoreDoorbell());
    if (d == nullptr || !d->ok()) return nullptr;
    return d;
}

} // namespace zd::plugin
