/*
 * Appends text to a file through one owned descriptor, and formats the current UTC time. A
 * successful open hands the descriptor to an AppendFile; a move passes it on and leaves -1 behind,
 * so that only the last holder closes it.
 */
#include "platform/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/write-posix.hpp"

namespace kavra::platform {

std::expected<AppendFile, std::string> AppendFile::open(const std::string& path) {
    // On a FIFO that nobody reads, O_NONBLOCK makes this fail with ENXIO instead of waiting for a
    // reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

void AppendFile::append(std::string_view text) {
    // O_APPEND puts each write at the end.
    write_all(fd_, text);
}

std::string utc_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[128];  // room for any int the compiler cannot rule out
    // tm_year counts from 1900 and tm_mon from 0. The division truncates: 123456789 ns prints as
    // 123456.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000));
    return text;
}

}  // namespace kavra::platform
