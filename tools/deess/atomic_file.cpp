// Temporary files are registered in fixed slots so that a signal handler can remove them with unlink
// alone, the one async-signal-safe call it needs.
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

void onSignal(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (GTempUsed[i].load()) unlink(GTempPaths[i]);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

AtomicFile::AtomicFile(const std::string& target) : target_(target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "." + name + ".XXXXXX";
    // Registered before the file exists, so that no signal can leave it behind unlisted.
    slot_ = registerTemp(pattern);
    if (slot_ < 0) {
        error_ = "too many files open at once";
        return;
    }
    fd_ = mkstemp(GTempPaths[slot_]);
    if (fd_ < 0) {
        error_ = std::string("cannot create a file beside it: ") + std::strerror(errno);
        GTempUsed[slot_] = false;
        slot_ = -1;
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
    if (slot_ >= 0) GTempUsed[slot_] = false;
}

bool AtomicFile::commit(bool replace) {
    if (temp_.empty()) return false;
    if (fd_ >= 0) {
        const bool synced = fsync(fd_) == 0;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        if (!synced || !closed) {
            error_ = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
    }
    if (replace) {
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            error_ = std::string("cannot rename into place: ") + std::strerror(errno);
            return false;
        }
    } else {
        // link refuses an existing name, so a file that appeared meanwhile is never clobbered.
        if (link(temp_.c_str(), target_.c_str()) != 0) {
            error_ = errno == EEXIST ? "exists (use --force to replace it)"
                                     : std::string("cannot move into place: ") + std::strerror(errno);
            return false;
        }
        unlink(temp_.c_str());
    }
    committed_ = true;
    return true;
}

std::string writeTextFile(const std::string& path, const std::string& text, bool replace) {
    AtomicFile file(path);
    if (file.fd() < 0) return file.error();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(file.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string("cannot write: ") + std::strerror(errno);
        written += static_cast<size_t>(n);
    }
    return file.commit(replace) ? "" : file.error();
}

void installCleanupHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, onSignal);
}

} // namespace deess
