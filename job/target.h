// What an output name points at, and the file written there. A regular file (or a new name) is written
// as an AtomicFile and appears whole; a symbolic link is followed and the file it names is replaced
// the same way; a device, a FIFO, a socket or standard output (also named as /dev/stdout or /dev/fd/N)
// is no file to clobber: it is written through, never replaced and its mode never touched.
#pragma once

#include <memory>
#include <string>

#include "atomic_file.h"

namespace deess {

struct Target {
    enum Kind { File, Special, Descriptor } kind = File;
    std::string path;    // File: where to write (links followed); Special: the name given
    int fd = -1;         // Descriptor: the process's own descriptor (1 for "-" and /dev/stdout)
    bool exists = false; // File: a file is there already
};

// Classifies name ("-" is standard output); "" or the reason (a dangling link, a directory).
std::string resolveTarget(const std::string& name, Target& target);

// Whether name, resolved, is standard output (to refuse two outputs there, and to move the summary).
bool isStandardOutput(const std::string& name);

// Why a write failed, said once: "closed by its reader" for a pipe whose reader went away (EPIPE), else
// "cannot write: <reason>".
std::string writeFailure(int error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // an AtomicFile not committed is discarded; a device or FIFO opened here is closed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the target: "" or the reason (without the name).
    std::string open(const Target& target);
    int fd() const;
    // Ends the file: a File is committed (replace: over an existing one), the others are closed or,
    // for the process's own descriptor, left open. "" or the reason.
    std::string commit(bool replace);
    // Written through a descriptor that is not a regular file (or, for the process's own descriptor,
    // not seekable): a WAV there cannot have its sizes filled in.
    bool streaming() const { return streaming_; }
    // The descriptor is a regular file written from this offset; its WAV header can be patched.
    bool patchable() const { return patchable_; }
    long long startOffset() const { return start_; }

private:
    std::unique_ptr<AtomicFile> atomic_;
    int fd_ = -1;
    bool owned_ = false;
    bool streaming_ = false;
    bool patchable_ = false;
    long long start_ = 0;
};

// Writes all of text to fd: "" or the reason (writeFailure's).
std::string writeAll(int fd, const std::string& text);

// Whether two targets are the same file on disk (device and inode), for the input-is-output checks;
// fd: a descriptor to compare with, such as standard input.
bool sameFile(const std::string& path, int fd);

} // namespace deess
