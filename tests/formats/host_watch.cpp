// The watch on the audio thread of the tests' hosts (host_common.h): counting versions of the allocator,
// the mutex locks and the semaphore post, and a seccomp filter that traps system calls.
#include "host_common.h"

#if defined(_WIN32)

namespace host {
void installWatch() {}
void watch(bool) {}
Counts counts() { return {}; }
} // namespace host

#else

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

thread_local bool tWatching = false;
std::atomic<long> gAllocations{0}, gLocks{0}, gWakes{0}, gSyscalls{0}, gDesigns{0};
std::atomic<int> gFirstSyscall{-1};

template <typename F> F real(F& cached, const char* name) {
    if (cached == nullptr) cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return cached;
}
int (*gLock)(pthread_mutex_t*) = nullptr;
int (*gTryLock)(pthread_mutex_t*) = nullptr;
int (*gPost)(sem_t*) = nullptr;

// A trapped system call is counted (while watching) and fails with ENOSYS.
void onSigsys(int, siginfo_t* info, void* context) {
    if (tWatching) {
        gSyscalls.fetch_add(1, std::memory_order_relaxed);
        int expected = -1;
        gFirstSyscall.compare_exchange_strong(expected, info->si_syscall);
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

} // namespace

void countAllocatorCall() {
    if (tWatching) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
#include "counting_allocator.h"

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tWatching) gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(gLock, "pthread_mutex_lock")(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tWatching) gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(gTryLock, "pthread_mutex_trylock")(m);
}
// Called by a plugin built with the design probe (tests/lv2/design_probe.cpp) before each design.
extern "C" void zd_probe_design_called(void) {
    if (tWatching) gDesigns.fetch_add(1, std::memory_order_relaxed);
}

extern "C" int sem_post(sem_t* s) {
    if (tWatching) gWakes.fetch_add(1, std::memory_order_relaxed);
    return real(gPost, "sem_post")(s);
}

namespace host {

void installWatch() {
    // Resolved now, not inside the watch.
    real(gLock, "pthread_mutex_lock");
    real(gTryLock, "pthread_mutex_trylock");
    real(gPost, "sem_post");
    struct sigaction action = {};
    action.sa_sigaction = onSigsys;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) fail("sigaction");
    // Let through what returning from the handler and ending the thread need, and the futex (the one
    // wake a request may make, counted at sem_post); trap the rest.
    const unsigned allowed[] = {__NR_futex,   __NR_rt_sigreturn, __NR_exit,          __NR_exit_group,
                                __NR_madvise, __NR_munmap,       __NR_rt_sigprocmask};
    constexpr unsigned n = sizeof allowed / sizeof allowed[0];
    sock_filter program[4 + 2 * n];
    unsigned k = 0;
    program[k++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[k++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    program[k++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    program[k++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (unsigned i = 0; i < n; ++i) {
        program[k++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, allowed[i], 0, 1);
        program[k++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }
    sock_filter last = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    std::vector<sock_filter> all(program, program + k);
    all.push_back(last);
    sock_fprog fprog = {static_cast<unsigned short>(all.size()), all.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0)
        fail("cannot install the seccomp filter");
}

void watch(bool on) { tWatching = on; }

Counts counts() {
    Counts c;
    c.allocations = gAllocations.load();
    c.locks = gLocks.load();
    c.wakes = gWakes.load();
    c.syscalls = gSyscalls.load();
    c.designs = gDesigns.load();
    c.firstSyscall = gFirstSyscall.load();
    return c;
}

} // namespace host

#endif
