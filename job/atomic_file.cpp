// Named temporaries are registered in fixed slots so that a signal handler can remove them with unlink
// alone, the one async-signal-safe call it needs. Anonymous files need no handler: the kernel frees them
// with the last descriptor, however the process ends.
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace deess {
namespace {

constexpr int kSlots = 64;
char GTempPaths[kSlots][PATH_MAX];
std::atomic<bool> GTempUsed[kSlots];

int registerTemp(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (GTempUsed[i].load() || !GTempUsed[i].compare_exchange_strong(expected, true)) continue;
        std::memcpy(GTempPaths[i], path.c_str(), path.size() + 1);
        return i;
    }
    return -1;
}

void releaseTemp(int& slot) {
    if (slot >= 0) GTempUsed[slot] = false;
    slot = -1;
}

void onSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (GTempUsed[i].load()) unlink(GTempPaths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The folder part of a path ("" for the working folder) and the name.
void splitPath(const std::string& path, std::string& dir, std::string& name) {
    const size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// An anonymous file can be named only through /proc (linkat with AT_EMPTY_PATH needs a capability a
// user lacks), so without /proc the data must not go where it could never be named.
bool canNameAnonymous() {
    static const bool procMounted = access("/proc/self/fd", X_OK) == 0;
    return procMounted;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(target) {
    std::string dir, name;
    splitPath(target, dir, name);
    if (canNameAnonymous()) {
        // The mode is applied with the umask, as for any new file; the kernel refuses O_TMPFILE on file
        // systems without it (EOPNOTSUPP, or EISDIR on old kernels), and then the named form below is used.
        fd_ = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            anonymous_ = true;
            return;
        }
    }
    // Registered before the file exists, so that no signal can leave it behind unlisted.
    slot_ = registerTemp(dir + "." + name + ".XXXXXX");
    if (slot_ < 0) {
        error_ = "too many files open at once";
        return;
    }
    fd_ = mkostemp(GTempPaths[slot_], O_CLOEXEC);
    if (fd_ < 0) {
        error_ = reason("cannot create a file beside it");
        releaseTemp(slot_);
        return;
    }
    temp_ = GTempPaths[slot_];
    // mkstemp makes it private; give it the mode an ordinary new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty() && !committed_) unlink(temp_.c_str());
    releaseTemp(slot_);
}

bool AtomicFile::commit(bool replace) {
    if (fd_ < 0) return false;
    if (fsync(fd_) != 0) {
        error_ = reason("cannot write");
        return false;
    }
    committed_ = anonymous_ ? commitAnonymous(replace) : commitNamed(replace);
    return committed_;
}

bool AtomicFile::commitAnonymous(bool replace) {
    const std::string self = procPath(fd_);
    // linkat refuses an existing name, so a file that appeared meanwhile is never clobbered.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        close(fd_);
        fd_ = -1;
        return true;
    }
    if (errno != EEXIST || !replace) {
        error_ = errno == EEXIST ? "exists (use --force to replace it)" : reason("cannot move into place");
        return false;
    }
    // Replacing needs a name to rename from: it exists from here to the rename, the only moment a kill
    // can leave a temporary behind.
    std::string dir, name;
    splitPath(target_, dir, name);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%06lx",
                      (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 8) ^
                       (attempt * 2654435761UL)) &
                          0xFFFFFFUL);
        slot_ = registerTemp(dir + "." + name + suffix);
        if (slot_ < 0) {
            error_ = "too many files open at once";
            return false;
        }
        const std::string temp = GTempPaths[slot_];
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int linkError = errno;
            releaseTemp(slot_);
            if (linkError == EEXIST) continue;
            errno = linkError;
            error_ = reason("cannot move into place");
            return false;
        }
        const bool renamed = rename(temp.c_str(), target_.c_str()) == 0;
        if (!renamed) {
            error_ = reason("cannot rename into place");
            unlink(temp.c_str());
        }
        releaseTemp(slot_);
        close(fd_);
        fd_ = -1;
        return renamed;
    }
    error_ = "cannot find a free temporary name beside it";
    return false;
}

bool AtomicFile::commitNamed(bool replace) {
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!closed) {
        error_ = reason("cannot write");
        return false;
    }
    if (replace) {
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            error_ = reason("cannot rename into place");
            return false;
        }
    } else {
        // link refuses an existing name, so a file that appeared meanwhile is never clobbered.
        if (link(temp_.c_str(), target_.c_str()) != 0) {
            error_ =
                errno == EEXIST ? "exists (use --force to replace it)" : reason("cannot move into place");
            return false;
        }
        unlink(temp_.c_str());
    }
    return true;
}

std::string writeTextFile(AtomicFile& file, const std::string& text, bool replace) {
    if (file.fd() < 0) return file.error();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(file.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return reason("cannot write");
        written += static_cast<size_t>(n);
    }
    return file.commit(replace) ? "" : file.error();
}

std::string writeTextFile(const std::string& path, const std::string& text, bool replace) {
    AtomicFile file(path);
    return writeTextFile(file, text, replace);
}

void installCleanupHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, onSignal);
    signal(SIGXFSZ, SIG_IGN);
}

} // namespace deess
