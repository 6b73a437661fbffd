// Loads one member of the family as a host does: dlopen on Linux, LoadLibrary on Windows, by path, then the
// two entry points by name. Never links against a member. On Windows a program may also ask for any export
// by ordinal or name (the string class of the later release).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>

#include "DSRecords.h"

namespace members {

class LoadedMember {
public:
    explicit LoadedMember(const std::string& path) : path_(path) { load(); }
    ~LoadedMember() { unload(); }
    LoadedMember(const LoadedMember&) = delete;
    LoadedMember& operator=(const LoadedMember&) = delete;

    DSProcessFunction* mono() const { return mono_; }
    DSProcessFunction* stereo() const { return stereo_; }
    DSProcessFunction* entry(bool stereoEntry) const { return stereoEntry ? stereo_ : mono_; }
    const std::string& path() const { return path_; }

    // Unloads the member and loads it again, as a host that releases and reopens it.
    void reload() {
        unload();
        load();
    }

#ifdef _WIN32
    // The export of this ordinal or name, or null.
    void* exportAt(unsigned ordinal) const {
        return reinterpret_cast<void*>(GetProcAddress(handle_, MAKEINTRESOURCEA(ordinal)));
    }
    void* exportNamed(const char* name) const { return symbol(name); }
#endif

private:
#ifdef _WIN32
    using Handle = HMODULE;
    void open() {
        handle_ = LoadLibraryA(path_.c_str());
        if (handle_ == nullptr)
            throw std::runtime_error("cannot load member " + path_ + ": error " +
                                     std::to_string(GetLastError()));
    }
    void* symbol(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); }
    void close() { FreeLibrary(handle_); }
#else
    using Handle = void*;
    void open() {
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("cannot load member " + path_ + ": " + dlerror());
    }
    void* symbol(const char* name) const {
        dlerror();
        return dlsym(handle_, name);
    }
    void close() { dlclose(handle_); }
#endif

    void load() {
        open();
        mono_ = resolve("DSprocMono");
        stereo_ = resolve("DSSproc");
    }
    void unload() {
        if (handle_ != nullptr) close();
        handle_ = nullptr;
    }
    DSProcessFunction* resolve(const char* name) {
        void* s = symbol(name);
        if (s == nullptr) {
            unload();
            throw std::runtime_error(path_ + " does not export " + name);
        }
        return reinterpret_cast<DSProcessFunction*>(s);
    }

    std::string path_;
    Handle handle_ = nullptr;
    DSProcessFunction* mono_ = nullptr;
    DSProcessFunction* stereo_ = nullptr;
};

} // namespace members
