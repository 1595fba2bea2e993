// Whether a run of bytes is well-formed UTF-8, for the canonical check: simdjson's
// validator where the build found the library (SIMD code chosen for the processor at run
// time, gigabytes per second), the text module's portable check otherwise or when the
// library cannot be opened. Both accept exactly the shortest forms of the code points up
// to U+10FFFF that are no surrogates, as the reader does; the tests and the fuzz target
// hold them to that.
//
// The library is opened with dlopen the first time a text is validated, as libcurl is at
// the first daemon call: a gateway that never checks a large reply does not load it.
// simdjson::validate_utf8(const char*, size_t) is a C++ function, found by its mangled
// name (the Itanium ABI of Linux and macOS); it has kept its signature across the
// library's versions.
#include <string_view>

#ifdef KAVRA_SIMDJSON_LIBRARY
#include <dlfcn.h>
#endif

#include "json/internal/fast_path.hpp"
#include "text/text.hpp"

namespace kavra::json::detail {

namespace {

using Validator = bool (*)(const char*, std::size_t);

Validator simd_validator() {
#ifdef KAVRA_SIMDJSON_LIBRARY
    static const Validator validator = []() -> Validator {
        void* library = dlopen(KAVRA_SIMDJSON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        return reinterpret_cast<Validator>(dlsym(library, "_ZN8simdjson13validate_utf8EPKcm"));
    }();
    return validator;
#else
    return nullptr;
#endif
}

}  // namespace

bool valid_utf8_portable(const unsigned char* p, std::size_t n) {
    return !text::find_utf8_error(std::string_view(reinterpret_cast<const char*>(p), n)).has_value();
}

bool valid_utf8(const unsigned char* p, std::size_t n) {
    if (const Validator validator = simd_validator()) return validator(reinterpret_cast<const char*>(p), n);
    return valid_utf8_portable(p, n);
}

bool simd_utf8_validator() { return simd_validator() != nullptr; }

}  // namespace kavra::json::detail
