// The floor for daemon calls: the same loopback POST the gateway makes, with a new
// libcurl handle (and so a new connection) per request, and nothing else.
//
//   bench_curl_post URL METHOD PARAMS COUNT [SAVE_FILE]
//
// Sends COUNT requests {"kind":"request","id":N,"method":METHOD,"params":PARAMS} one
// after another (after one untimed request), each awaiting its whole reply, and prints
// one line:
//   requests COUNT total_ns T median_ns M bytes B
// where B is the size of the last reply body. SAVE_FILE, when given, receives that body.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One POST over a new connection; the status code, or -1 when the exchange failed.
long post(const std::string& url, const std::string& body, curl_slist* headers, std::string& reply) {
    CURL* h = curl_easy_init();
    if (h == nullptr) return -1;
    reply.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);  // as the gateway receives
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&reply));
    long status = -1;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_curl_post URL METHOD PARAMS COUNT [SAVE_FILE]\n");
        return 2;
    }
    const std::string url = argv[1], method = argv[2], params = argv[3];
    const long count = std::max(1L, std::atol(argv[4]));
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "content-type: application/json");

    std::vector<long long> times;
    times.reserve(static_cast<std::size_t>(count));
    std::string reply;
    // One request before the clock starts, as the gateway's first call is not timed either.
    std::chrono::steady_clock::time_point begin;
    for (long i = 0; i <= count; ++i) {
        if (i == 1) begin = std::chrono::steady_clock::now();
        const std::string body =
            "{\"kind\":\"request\",\"id\":" + std::to_string(i) + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
        const auto t0 = std::chrono::steady_clock::now();
        const long status = post(url, body, headers, reply);
        const auto t1 = std::chrono::steady_clock::now();
        if (status != 200 || reply.find("\"ok\":true") == std::string::npos) {
            std::fprintf(stderr, "bench_curl_post: request %ld failed (status %ld)\n", i, status);
            return 1;
        }
        if (i > 0) times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    const auto total = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    std::sort(times.begin(), times.end());
    std::printf("requests %ld total_ns %lld median_ns %lld bytes %zu\n", count, static_cast<long long>(total),
                times[times.size() / 2], reply.size());
    if (argc > 5) {
        FILE* f = std::fopen(argv[5], "wb");
        if (f == nullptr || std::fwrite(reply.data(), 1, reply.size(), f) != reply.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "bench_curl_post: cannot write %s\n", argv[5]);
            return 1;
        }
    }
    curl_slist_free_all(headers);
    curl_global_cleanup();
    return 0;
}
