#include "daemon/curl_api.hpp"

#include <optional>

#include "platform/library.hpp"

namespace kavra::daemon {

namespace {

template <class F>
bool bind(const platform::SharedLibrary& lib, const char* name, F& slot, std::string& missing) {
    if (lib.find(name, slot)) return true;
    missing = name;
    return false;
}

}  // namespace

std::expected<CurlApi, std::string> load_curl_api(const char* library) {
    auto opened = platform::SharedLibrary::open(library);
    if (!opened) return std::unexpected(std::string("cannot open ") + library + ": " + opened.error());
    const platform::SharedLibrary& lib = *opened;
    CurlApi api{};
    CURLcode (*global_init)(long) = nullptr;
    std::string missing;
    const bool complete = bind(lib, "curl_global_init", global_init, missing) &&
                          bind(lib, "curl_easy_init", api.easy_init, missing) &&
                          bind(lib, "curl_easy_setopt", api.easy_setopt, missing) &&
                          bind(lib, "curl_easy_perform", api.easy_perform, missing) &&
                          bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing) &&
                          bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing) &&
                          bind(lib, "curl_multi_init", api.multi_init, missing) &&
                          bind(lib, "curl_multi_add_handle", api.multi_add_handle, missing) &&
                          bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing) &&
                          bind(lib, "curl_multi_setopt", api.multi_setopt, missing) &&
                          bind(lib, "curl_multi_socket_action", api.multi_socket_action, missing) &&
                          bind(lib, "curl_multi_info_read", api.multi_info_read, missing) &&
                          bind(lib, "curl_multi_cleanup", api.multi_cleanup, missing);
    if (!complete) return std::unexpected(std::string(library) + " lacks " + missing);
    // Called exactly once per library: curl_api() loads under a static's guard.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return std::unexpected(std::string("curl_global_init failed"));
    }
    return api;
}

const CurlApi* curl_api() {
    static const std::optional<CurlApi> api = []() -> std::optional<CurlApi> {
        auto loaded = load_curl_api(CURL_LIBRARY);
        // The error text is dropped here: callers learn from null that there is no libcurl, but
        // not why.
        if (!loaded) return std::nullopt;
        return *loaded;
    }();
    return api ? &*api : nullptr;
}

}  // namespace kavra::daemon
