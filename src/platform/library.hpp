// Shared libraries opened at run time (libcurl, libidn2): the process starts without
// them, and one that is missing only disables what needs it.
//
// A Windows port replaces library-posix.cpp: LoadLibraryExW and GetProcAddress.
#pragma once

#include <expected>
#include <string>

namespace kavra::platform {

// An opened library; it stays loaded for the life of the process.
class SharedLibrary {
public:
    // Opens the library of that file name, resolving all its symbols now. The error is
    // the loader's description.
    static std::expected<SharedLibrary, std::string> open(const char* name);

    // The function of that name into `slot`; false when the library lacks it.
    template <class F>
    bool find(const char* name, F& slot) const {
        void* symbol = find_symbol(name);
        if (symbol == nullptr) return false;
        slot = reinterpret_cast<F>(symbol);
        return true;
    }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* find_symbol(const char* name) const;
    void* handle_;
};

}  // namespace kavra::platform
