/* The lowest floor for daemon calls: the same loopback POST the gateway makes, written
 * with nothing but the socket calls. Each request opens a new connection, writes the
 * request bytes that libcurl writes for the gateway in one call, reads the reply until
 * its Content-Length is complete and closes the connection: socket, connect, write,
 * read (once for a small reply), close.
 *
 *   bench_bare_post URL METHOD PARAMS COUNT
 *
 * URL is http://IPV4:PORT/PATH. Sends COUNT requests
 * {"kind":"request","id":N,"method":METHOD,"params":PARAMS} one after another (after one
 * untimed request), each awaiting its whole reply, and prints, as bench_curl_post does:
 *   requests COUNT total_ns T median_ns M bytes B
 * where B is the size of the last reply body. */
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { REQUEST_ROOM = 64 * 1024, REPLY_ROOM = 1024 * 1024 };

static char request[REQUEST_ROOM];
static char reply[REPLY_ROOM];

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int compare_ll(const void* a, const void* b) {
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

/* The value of the Content-Length header in the head reply[0, head_end), or -1. */
static long content_length(const char* head, size_t head_end) {
    static const char name[] = "\r\ncontent-length:";
    for (size_t i = 0; i + sizeof name - 1 <= head_end; ++i) {
        if (strncasecmp(head + i, name, sizeof name - 1) == 0) return strtol(head + i + sizeof name - 1, NULL, 10);
    }
    return -1;
}

/* One POST over a new connection. Returns the reply body's length (its bytes start at
 * *body), or -1 when the exchange failed or the status was not 200. */
static long post(const struct sockaddr_in* to, const char* req, size_t req_len, const char** body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    long result = -1;
    if (connect(fd, (const struct sockaddr*)to, sizeof *to) != 0) goto done;
    for (size_t sent = 0; sent < req_len;) {
        const ssize_t n = write(fd, req + sent, req_len - sent);
        if (n <= 0) goto done;
        sent += (size_t)n;
    }
    size_t got = 0;
    long want = -1; /* head plus body, once the head is complete */
    while (want < 0 || got < (size_t)want) {
        if (got == sizeof reply) goto done;
        const ssize_t n = read(fd, reply + got, sizeof reply - got);
        if (n <= 0) goto done;
        got += (size_t)n;
        if (want < 0) {
            const char* end = memmem(reply, got, "\r\n\r\n", 4);
            if (end == NULL) continue;
            const size_t head = (size_t)(end - reply) + 4;
            const long length = content_length(reply, head);
            if (length < 0 || strncmp(reply, "HTTP/1.1 200 ", 13) != 0) goto done;
            want = (long)head + length;
            *body = end + 4;
        }
    }
    result = want - (long)(*body - reply);
done:
    close(fd);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: bench_bare_post URL METHOD PARAMS COUNT\n");
        return 2;
    }
    const char* url = argv[1];
    char host[64];
    unsigned port = 0;
    int path_at = 0;
    if (sscanf(url, "http://%63[0-9.]:%u%n", host, &port, &path_at) != 2 || url[path_at] != '/' || port > 65535) {
        fprintf(stderr, "bench_bare_post: not an http://IPV4:PORT/PATH URL: %s\n", url);
        return 2;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &to.sin_addr) != 1) {
        fprintf(stderr, "bench_bare_post: not an IPv4 address: %s\n", host);
        return 2;
    }
    long count = atol(argv[4]);
    if (count < 1) count = 1;
    long long* times = malloc(sizeof *times * (size_t)count);
    if (times == NULL) return 1;

    long long begin = 0;
    long bytes = 0;
    /* One request before the clock starts, as the gateway's first call is not timed either. */
    for (long i = 0; i <= count; ++i) {
        if (i == 1) begin = now_ns();
        char body[REQUEST_ROOM / 2];
        const int body_len = snprintf(body, sizeof body, "{\"kind\":\"request\",\"id\":%ld,\"method\":\"%s\",\"params\":%s}",
                                      i, argv[2], argv[3]);
        /* The head libcurl writes for the gateway's POST, byte for byte. */
        const int req_len = snprintf(request, sizeof request,
                                     "POST %s HTTP/1.1\r\nHost: %s:%u\r\nAccept: */*\r\n"
                                     "content-type: application/json\r\nContent-Length: %d\r\n\r\n%s",
                                     url + path_at, host, port, body_len, body);
        if (body_len < 0 || (size_t)body_len >= sizeof body || req_len < 0 || (size_t)req_len >= sizeof request) {
            fprintf(stderr, "bench_bare_post: request too long\n");
            return 2;
        }
        const char* reply_body = NULL;
        const long long t0 = now_ns();
        bytes = post(&to, request, (size_t)req_len, &reply_body);
        const long long t1 = now_ns();
        if (bytes < 0 || memmem(reply_body, (size_t)bytes, "\"ok\":true", 9) == NULL) {
            fprintf(stderr, "bench_bare_post: request %ld failed\n", i);
            return 1;
        }
        if (i > 0) times[i - 1] = t1 - t0;
    }
    const long long total = now_ns() - begin;
    qsort(times, (size_t)count, sizeof *times, compare_ll);
    printf("requests %ld total_ns %lld median_ns %lld bytes %ld\n", count, total, times[count / 2], bytes);
    free(times);
    return 0;
}
