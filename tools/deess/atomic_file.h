// Files that appear whole or not at all: written under a temporary name beside the target and renamed
// when complete. A failed or interrupted write removes the temporary and leaves the target as it was.
#pragma once

#include <string>

namespace deess {

class AtomicFile {
public:
    // Creates the temporary beside target; on failure fd() is -1 and error() says why.
    explicit AtomicFile(const std::string& target);
    ~AtomicFile(); // removes the temporary unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // Closes the descriptor if still open; without replace an existing target is left alone and an error.
    bool commit(bool replace);
    // For a caller (such as libsndfile) that closes the descriptor itself.
    void released() { fd_ = -1; }

private:
    std::string target_, temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
    std::string error_;
};

// Writes text through an AtomicFile; "" or the reason.
std::string writeTextFile(const std::string& path, const std::string& text, bool replace);

// Removes the temporaries of an interrupted run (SIGINT, SIGTERM, SIGHUP), then dies of the signal.
void installCleanupHandlers();

} // namespace deess
