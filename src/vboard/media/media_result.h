// The result of reading or writing a media file: a value, or -errno with a plain sentence
// that names the file.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vboard {

// A failed file operation: error is -errno (-EINVAL for a malformed file), message a
// sentence naming the file and what is wrong with it.
struct MediaError {
    int error = 0;
    std::string message;
};

template <typename T>
class MediaResult {
public:
    MediaResult(T value) : value_(std::move(value)) {}
    MediaResult(MediaError error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return *value_; }
    T &value() & { return *value_; }
    T &&value() && { return std::move(*value_); }
    int error() const { return error_.error; }
    const std::string &message() const { return error_.message; }

private:
    std::optional<T> value_;
    MediaError error_;
};

// A write or other operation that yields nothing but success or an error.
struct MediaStatus {
    int error = 0; // 0 or -errno
    std::string message;

    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    static MediaStatus success() { return {}; }
};

} // namespace vboard
