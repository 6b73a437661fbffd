// Files that appear whole or not at all. Where the file system can, the data goes into an anonymous file
// (O_TMPFILE) in the target's folder that gets a name only when complete, so that even SIGKILL leaves
// nothing behind; elsewhere (no O_TMPFILE, or no /proc to name the file through) into a hidden named
// temporary beside the target, removed on failure and on SIGINT, SIGTERM and SIGHUP, but left by SIGKILL.
#pragma once

#include <string>

namespace deess {

class AtomicFile {
public:
    // Creates the file beside target; on failure fd() is -1 and error() says why.
    explicit AtomicFile(const std::string& target);
    ~AtomicFile(); // discards the data unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // Whether the data is in an anonymous file (nothing at any name until the commit).
    bool anonymous() const { return anonymous_; }
    // Makes the data the target and closes the descriptor. Without replace an existing target is left
    // alone and an error; with replace it is swapped for the new file in one rename.
    bool commit(bool replace);

private:
    bool commitAnonymous(bool replace);
    bool commitNamed(bool replace);

    std::string target_, temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool anonymous_ = false;
    bool committed_ = false;
    std::string error_;
};

// Writes text through an AtomicFile; "" or the reason.
std::string writeTextFile(AtomicFile& file, const std::string& text, bool replace);
std::string writeTextFile(const std::string& path, const std::string& text, bool replace);

// Removes named temporaries of an interrupted run (SIGINT, SIGTERM, SIGHUP), then dies of the signal; and
// makes a write past the file-size limit fail with EFBIG (reported and cleaned up) instead of killing.
void installCleanupHandlers();

} // namespace deess
