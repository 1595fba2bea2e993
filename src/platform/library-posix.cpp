/*
 * Loads a shared library with dlopen and looks up its symbols by name.
 */
#include "platform/library.hpp"

#include <dlfcn.h>

namespace kavra::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message as it returns it, so it is called once and the result kept.
        const char* why = ::dlerror();
        return std::unexpected(why != nullptr ? std::string(why) : std::string("unknown error"));
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::find_symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace kavra::platform
