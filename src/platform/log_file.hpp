// The request log's file, and the wall-clock time its lines carry.
//
// A Windows port replaces log_file-posix.cpp: CreateFileW with FILE_APPEND_DATA (each
// write then lands at the end), no mode bits, and GetSystemTimePreciseAsFileTime for the
// time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavra::platform {

// A file opened for appending whole lines, never blocking: a full pipe loses lines
// rather than delaying answers.
class AppendFile {
public:
    // Opens the file for appending, creating it readable and writable by its owner only.
    // The error is the operating system's description.
    static std::expected<AppendFile, std::string> open(const std::string& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Appends the text in one write, so that lines stay whole; a failure loses the text
    // and nothing else.
    void append(std::string_view text);

private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The time now in UTC, to the microsecond: "2026-07-28T09:41:07.123456Z".
std::string utc_now();

}  // namespace kavra::platform
