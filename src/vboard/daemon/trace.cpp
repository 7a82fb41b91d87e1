// Formatting and writing of trace lines.
#include "trace.h"

#include "errno_names.h"

#include <cerrno>

namespace vboard
{

namespace
{

void append_hex(std::string &s, std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    s.reserve(s.size() + bytes.size() * 2 + 2);
    s += '"';
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    s += '"';
}

void append_field(std::string &s, const char *key)
{
    s += ",\"";
    s += key;
    s += "\":";
}

} // namespace

Trace::~Trace()
{
    if (file_)
        std::fclose(file_);
}

std::string Trace::format(std::uint64_t seq, const TraceLine &line)
{
    char buf[64];
    std::string s = "{\"seq\":" + std::to_string(seq);
    std::snprintf(buf, sizeof buf, ",\"t\":%llu.%06llu",
                  static_cast<unsigned long long>(line.t / 1000000),
                  static_cast<unsigned long long>(line.t % 1000000));
    s += buf;
    s += ",\"dev\":" + nlohmann::json(line.dev ? tobrin_device(*line.dev).name : "board").dump();
    s += ",\"op\":" + nlohmann::json(line.op).dump();
    if (line.req) {
        std::snprintf(buf, sizeof buf, "\"0x%08x\"", static_cast<unsigned>(*line.req));
        append_field(s, "req");
        s += buf;
        append_field(s, "name");
        s += nlohmann::json(line.name ? line.name : "unknown").dump();
    }
    if (line.arg) {
        append_field(s, "arg");
        s += std::to_string(*line.arg);
    }
    if (line.in) {
        append_field(s, "in");
        append_hex(s, *line.in);
    }
    if (line.out) {
        append_field(s, "out");
        append_hex(s, *line.out);
    }
    if (line.count) {
        append_field(s, "count");
        s += std::to_string(*line.count);
    }
    if (line.us) {
        append_field(s, "us");
        s += std::to_string(*line.us);
    }
    if (line.code) {
        append_field(s, "code");
        s += std::to_string(*line.code);
    }
    if (line.ret) {
        append_field(s, "ret");
        s += std::to_string(*line.ret < 0 ? -1 : *line.ret);
        if (*line.ret < 0) {
            append_field(s, "errno");
            s += nlohmann::json(errno_name(static_cast<int>(-*line.ret))).dump();
        }
    }
    if (line.extra.is_object()) {
        for (auto it = line.extra.begin(); it != line.extra.end(); ++it) {
            s += ',';
            s += nlohmann::json(it.key()).dump();
            s += ':';
            s += it.value().dump();
        }
    }
    s += '}';
    return s;
}

void Trace::write(const TraceLine &line)
{
    ++seq_;
    if (!file_)
        return;
    std::string s = format(seq_, line);
    s += '\n';
    if ((std::fwrite(s.data(), 1, s.size(), file_) != s.size() || std::fflush(file_) != 0) &&
        error_ == 0)
        error_ = -(errno ? errno : EIO);
}

} // namespace vboard
