// The few libcurl functions the daemon transport uses, looked up at run time.
//
// libcurl is not linked into the executable: loading it costs every process start some
// milliseconds of dynamic linking, and most runs (--version, --help, help tools,
// prompts) never talk to the daemon. It is opened at the first daemon call instead.
#pragma once

#include <expected>
#include <string>

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace kavra::daemon {

struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    // The multi interface, for exchanges that run side by side.
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_cleanup)(CURLM*);
};

// The shared library opened by default.
#if defined(__APPLE__)
inline constexpr const char* CURL_LIBRARY = "libcurl.4.dylib";
#else
inline constexpr const char* CURL_LIBRARY = "libcurl.so.4";
#endif

// Opens the named library, looks the functions up and runs curl_global_init. The
// library stays loaded for the life of the process. The error names what failed.
std::expected<CurlApi, std::string> load_curl_api(const char* library);

// The table for CURL_LIBRARY, loaded once on first use (thread-safe); null when the
// library cannot be loaded or initialised.
const CurlApi* curl_api();

}  // namespace kavra::daemon
