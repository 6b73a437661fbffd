// Finding, checking and loading one member of the family, as any host loads it: by path, with dlopen.
// A file is inspected before the system loader sees it, because the loader trusts the ELF headers and a
// truncated or foreign file can crash it.
#pragma once

#include <string>

#include "DSRecords.h"
#include "stream.h"

namespace deess {

struct Member {
    std::string name; // file name without ".so"
    std::string path;
    void* handle = nullptr;
    DSProcessFunction* mono = nullptr;
    DSProcessFunction* stereo = nullptr;
    Engine engine() const { return {mono, stereo}; }
};

// The member that suits this processor: SSE2 -> _ZD_LINUX_A, SSE only -> _ZD_LINUX_E, else _ZD_LINUX_F.
const char* bestMemberName();

// Where the Linux members lie: <directory of this executable>/../linux.
std::string memberDirectory();

// A member name resolves inside memberDirectory(); anything with a '/' or ending in ".so" is a path.
std::string resolveMember(const std::string& nameOrPath);

// Checks that the file can be an i386 shared object without reading past its end: "" or the reason.
std::string checkElf(const std::string& path);

// Checks, loads and resolves both entry points; on failure returns false and sets reason.
bool loadMember(const std::string& path, Member& member, std::string& reason);

} // namespace deess
