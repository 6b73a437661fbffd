// Member lookup and loading. The processor test lives here, in the host: the members never test it.
#include "member.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace deess {

// Chooses a member for the processor, turns a name into a file path, and loads that file once its
// ELF headers have passed a check. The choice tests SSE2 before SSE, because a processor with SSE2
// reports SSE as well, and falls to the last name when CPUID leaf 1 is unavailable. resolveMember
// builds on memberDirectory, while loadMember takes a finished path and runs checkElf itself
// before dlopen. The functions share no state; what a load yields goes into the caller's Member.
const char* bestMemberName() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return "_ZD_LINUX_F";
    if (edx & bit_SSE2) return "_ZD_LINUX_A";
    if (edx & bit_SSE) return "_ZD_LINUX_E";
    return "_ZD_LINUX_F";
}

std::string memberDirectory() {
    std::vector<char> buffer(4096);
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "../linux";
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return exe.substr(0, slash == std::string::npos ? 0 : slash) + "/../linux";
}

std::string resolveMember(const std::string& nameOrPath) {
    // "_ZD_LINUX_A" gains the directory and ".so", while "./x" and "x.so" come back unchanged.
    const bool isPath = nameOrPath.find('/') != std::string::npos ||
                        (nameOrPath.size() > 3 && nameOrPath.compare(nameOrPath.size() - 3, 3, ".so") == 0);
    return isPath ? nameOrPath : memberDirectory() + "/" + nameOrPath + ".so";
}

std::string checkElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::strerror(errno);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot be read";
    const size_t size = file.size();
    if (size < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (file[EI_CLASS] != ELFCLASS32) return "not a 32-bit ELF file";
    if (file[EI_DATA] != ELFDATA2LSB) return "not little-endian";
    // The identification test needs only 16 bytes, so a file of 16 to 51 bytes gets this far and
    // must stop before the 52-byte copy.
    if (size < sizeof(Elf32_Ehdr)) return "truncated ELF header";
    Elf32_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.e_machine != EM_386) return "not an i386 object";
    if (header.e_type != ET_DYN) return "not a shared object";
    if (header.e_phnum == 0) return "no program headers";
    if (header.e_phentsize != sizeof(Elf32_Phdr)) return "unexpected program header size";
    // The sum is formed in 64 bits, so large 32-bit header fields cannot wrap round and pass. With
    // e_phoff 52 and 7 headers of 32 bytes, the table ends at 276.
    const unsigned long long tableEnd =
        static_cast<unsigned long long>(header.e_phoff) + 1ull * header.e_phnum * header.e_phentsize;
    if (tableEnd > size) return "truncated: the program headers lie past the end of the file";
    // The loader never reads the section headers, but a file that ends before them was cut short.
    const unsigned long long sectionsEnd =
        static_cast<unsigned long long>(header.e_shoff) + 1ull * header.e_shnum * header.e_shentsize;
    if (header.e_shnum > 0 && sectionsEnd > size)
        return "truncated: the section headers lie past the end of the file";
    bool loadable = false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr ph;
        // The table check above keeps this copy inside the buffer, and memcpy avoids relying on
        // the alignment of e_phoff.
        std::memcpy(&ph, file.data() + header.e_phoff + i * sizeof ph, sizeof ph);
        const unsigned long long end = static_cast<unsigned long long>(ph.p_offset) + ph.p_filesz;
        if (end > size) return "truncated: a segment lies past the end of the file";
        if (ph.p_type == PT_LOAD) {
            loadable = true;
            // The opposite case is normal: memory beyond the file's bytes is zero-filled data.
            if (ph.p_memsz < ph.p_filesz) return "a loadable segment is larger on file than in memory";
        }
    }
    if (!loadable) return "no loadable segment";
    return "";
}

// member is written only after both entry points are found, so a failure leaves it as it was. On
// success reason is empty and the handle stays open, since mono and stereo point into the loaded
// object.
bool loadMember(const std::string& path, Member& member, std::string& reason) {
    reason = checkElf(path);
    if (!reason.empty()) return false;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* error = dlerror();
        reason = error ? error : "the loader refused it";
        return false;
    }
    auto* mono = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSprocMono"));
    auto* stereo = reinterpret_cast<DSProcessFunction*>(dlsym(handle, "DSSproc"));
    if (!mono || !stereo) {
        reason = std::string("it does not export ") + (!mono ? "DSprocMono" : "DSSproc");
        dlclose(handle);
        return false;
    }
    member.path = path;
    const size_t slash = path.rfind('/');
    member.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (member.name.size() > 3 && member.name.compare(member.name.size() - 3, 3, ".so") == 0)
        member.name.resize(member.name.size() - 3);
    member.handle = handle;
    member.mono = mono;
    member.stereo = stereo;
    return true;
}

} // namespace deess
