// The names of the process's own descriptors are taken as those descriptors, not resolved: /dev/stdout
// leads through /proc to a terminal, a pipe (which has no path) or a file the shell opened, and reopening
// that file by path would start it again at offset 0 or replace it under the shell.
#include "target.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace deess {
namespace {

// The descriptor a name stands for (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1.
int descriptorNamed(const std::string& name) {
    if (name == "-" || name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) != 0 || name.size() == n) continue;
        const std::string digits = name.substr(n);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return -1;
        return std::stoi(digits);
    }
    return -1;
}

std::string why() { return std::strerror(errno); }

} // namespace

std::string resolveTarget(const std::string& name, Target& target) {
    target = Target{};
    if (const int fd = descriptorNamed(name); fd >= 0) {
        if (fcntl(fd, F_GETFD) < 0) return "descriptor " + std::to_string(fd) + " is not open";
        target.kind = Target::Descriptor;
        target.fd = fd;
        return "";
    }
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return why();
        target.path = name;
        return "";
    }
    if (S_ISLNK(st.st_mode) && stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return why();
        char to[PATH_MAX];
        const ssize_t n = readlink(name.c_str(), to, sizeof to - 1);
        return "is a symbolic link to " + (n > 0 ? std::string(to, static_cast<size_t>(n)) : "?") +
               ", which does not exist";
    }
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) {
        target.kind = Target::Special;
        target.path = name;
        return "";
    }
    // A regular file, perhaps behind links: the file itself is replaced, in its own folder.
    char real[PATH_MAX];
    if (!realpath(name.c_str(), real)) return why();
    target.path = real;
    target.exists = true;
    return "";
}

std::string writeFailure(int error) {
    return error == EPIPE ? "closed by its reader" : std::string("cannot write: ") + std::strerror(error);
}

OutputFile::~OutputFile() {
    if (owned_ && fd_ >= 0) close(fd_);
}

bool isStandardOutput(const std::string& name) { return descriptorNamed(name) == STDOUT_FILENO; }

std::string OutputFile::open(const Target& target) {
    switch (target.kind) {
    case Target::File:
        atomic_ = std::make_unique<AtomicFile>(target.path);
        fd_ = atomic_->fd();
        return fd_ < 0 ? atomic_->error() : "";
    case Target::Special:
        // No O_TRUNC and no O_CREAT: a device or FIFO is written into as it is.
        fd_ = ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return why();
        owned_ = true;
        streaming_ = true;
        return "";
    case Target::Descriptor: {
        fd_ = target.fd;
        streaming_ = true;
        struct stat st {};
        const int flags = fcntl(fd_, F_GETFL);
        // pwrite on a descriptor opened for appending writes at the end on Linux, not where asked.
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND)) {
            start_ = lseek(fd_, 0, SEEK_CUR);
            patchable_ = start_ >= 0;
        }
        return "";
    }
    }
    return "";
}

int OutputFile::fd() const { return fd_; }

std::string OutputFile::commit(bool replace) {
    if (atomic_) return atomic_->commit(replace) ? "" : atomic_->error();
    if (owned_ && fd_ >= 0) {
        const int status = close(fd_);
        fd_ = -1;
        if (status != 0) return writeFailure(errno);
    }
    return "";
}

std::string writeAll(int fd, const std::string& text) {
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return writeFailure(n < 0 ? errno : EIO);
        written += static_cast<size_t>(n);
    }
    return "";
}

bool sameFile(const std::string& path, int fd) {
    struct stat a {
    }, b{};
    return stat(path.c_str(), &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace deess
