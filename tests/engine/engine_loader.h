// Loads one member of the family as a host does: dlopen by path, then the two entry points by name.
// Never links against a member and never looks up anything but DSprocMono and DSSproc.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "DSRecords.h"

namespace enginetest {

class LoadedMember {
public:
    explicit LoadedMember(const std::string& path) : path_(path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error("cannot load member " + path + ": " + lastError());
        mono_ = resolve("DSprocMono");
        stereo_ = resolve("DSSproc");
    }
    ~LoadedMember() { dlclose(handle_); }
    LoadedMember(const LoadedMember&) = delete;
    LoadedMember& operator=(const LoadedMember&) = delete;

    DSProcessFunction* mono() const { return mono_; }
    DSProcessFunction* stereo() const { return stereo_; }
    const std::string& path() const { return path_; }

private:
    static std::string lastError() {
        const char* e = dlerror();
        return e != nullptr ? e : "unknown error";
    }

    DSProcessFunction* resolve(const char* name) {
        dlerror();
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            const std::string why = lastError();
            dlclose(handle_);
            throw std::runtime_error(path_ + " does not export " + name + ": " + why);
        }
        return reinterpret_cast<DSProcessFunction*>(symbol);
    }

    std::string path_;
    void* handle_ = nullptr;
    DSProcessFunction* mono_ = nullptr;
    DSProcessFunction* stereo_ = nullptr;
};

} // namespace enginetest
