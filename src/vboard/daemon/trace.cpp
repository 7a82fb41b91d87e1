// Formatting and writing of trace lines.
#include "trace.h"

#include "errno_names.h"
#include "models/panel.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace vboard
{

namespace
{

void append_hex(std::string &s, std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    // Room for two digits a byte and the two quotes. The bytes 0x0a, 0xff become "0aff", and an
    // empty span becomes an empty string.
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
    // The leading comma means that a field can only follow another one in an open object;
    // trace_line_start supplies the first two. The key is not escaped, so it must be plain text.
    s += ",\"";
    s += key;
    s += "\":";
}

void append_number(std::string &s, const char *key, std::uint64_t value)
{
    append_field(s, key);
    s += std::to_string(value);
}

void append_true(std::string &s, const char *key)
{
    append_field(s, key);
    s += "true";
}

void append_text(std::string &s, const char *key, const std::string &utf8)
{
    append_field(s, key);
    // dump() adds the quotes and the escapes. It throws on invalid UTF-8, so text from a device
    // has to be converted first, as the TextPut case does.
    s += nlohmann::json(utf8).dump();
}

// A 64-bit hash as 16 lower-case hex digits.
void append_hash(std::string &s, const char *key, std::uint64_t h)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Fills from the right, lowest four bits first, and so keeps leading zeros: 0x1f gives
    // fourteen zeros and "1f".
    for (int i = 15; i >= 0; --i, h >>= 4)
        hex[static_cast<std::size_t>(i)] = digits[h & 0xF];
    append_text(s, key, hex);
}

// Digit 3 first, as the display reads from left to right; '-' for a digit never set.
std::string digits_text(const std::array<std::uint8_t, Panel::DIGIT_COUNT> &digits)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    // Testing before decrementing lets the unsigned index stop after 0 without wrapping. With
    // digits 0 to 3 holding 1, 2, 3 and blank, the text is "-321".
    for (std::size_t i = digits.size(); i-- > 0;)
        s.push_back(digits[i] == Panel::DIGIT_BLANK ? '-' : hex[digits[i] & 0x0F]);
    return s;
}

// The fields of a model's decoded values, each record's in the order of their names.
struct ExtraFields {
    // The line being built; the visitor appends to it in place.
    std::string &s;

    void operator()(std::monostate) const {}
    void operator()(const BitmapDrawn &e) const { append_hash(s, "bitmap_hash", e.hash); }
    void operator()(const TextPut &e) const
    {
        append_number(s, "length", e.length);
        if (e.length_mismatch)
            append_true(s, "length_mismatch");
        append_text(s, "text", lcd_text_utf8(e.text));
    }
    void operator()(const LedsSet &e) const { append_number(s, "leds", e.leds); }
    void operator()(const DipRead &e) const { append_number(s, "dip", e.dip); }
    void operator()(const KeyGiven &e) const
    {
        append_number(s, "code", e.code);
        append_number(s, "waiting", e.waiting);
    }
    void operator()(const KeysCleared &e) const { append_number(s, "discarded", e.discarded); }
    void operator()(const DigitsSet &e) const { append_text(s, "digits", digits_text(e.digits)); }
    void operator()(const CameraStarted &e) const
    {
        append_number(s, "frame_size", e.frame_size);
        append_number(s, "height", e.height);
        append_number(s, "width", e.width);
    }
    void operator()(const StatusPolled &e) const
    {
        // A value the model did not give is left out of the line, not written as null.
        if (e.frame)
            append_number(s, "frame", *e.frame);
        if (e.hash)
            append_hash(s, "hash", *e.hash);
        append_number(s, "status", e.status);
    }
    void operator()(const FramePiece &e) const
    {
        if (e.complete)
            append_true(s, "complete");
        append_number(s, "frame", e.frame);
        append_number(s, "offset", e.offset);
    }
    void operator()(const StartIgnored &) const { append_true(s, "ignored"); }
    void operator()(const PlayStarted &e) const { append_number(s, "available", e.available); }
    void operator()(const SoundStopped &e) const { append_number(s, "samples", e.samples); }
};

} // namespace

bool TraceSelector::matches(const TraceLine &line) const
{
    // Two empty optionals are equal, so a selector without a device matches board events and
    // nothing else.
    if (dev != line.dev)
        return false;
    // A request decides alone and op is not looked at. A line without a request number never
    // equals it.
    if (request)
        return line.req == request;
    return op.empty() || op == line.op;
}

Trace::Trace(tobrin::base::UniqueFd file, TraceOptions options)
    : file_(std::move(file)), options_(std::move(options))
{
    struct stat st {
    };
    // Only a regular file can be cut back after a partial write; a pipe or a terminal cannot.
    seekable_ = fstat(file_.get(), &st) == 0 && S_ISREG(st.st_mode);
    // Starts at the current offset, not at 0, so that cutting back a failed line keeps what the
    // file already held before it.
    if (seekable_)
        whole_lines_end_ = lseek(file_.get(), 0, SEEK_CUR);
    // The callback holds this object's address, so a Trace must stay where it was built; the
    // deleted copy operations also rule out moving it.
    if (options_.collapse)
        collapser_ =
            std::make_unique<TraceCollapser>([this](const std::string &text) { put(text); });
}

Trace::~Trace()
{
    // Must run while file_ is still open, since the held lines go out through put().
    if (collapser_)
        collapser_->finish();
}

std::string Trace::format(std::uint64_t seq, const TraceLine &line)
{
    return trace_line_start(seq, line.t) + fields(line) + "}";
}

std::string Trace::fields(const TraceLine &line)
{
    char buf[64];
    std::string s =
        ",\"dev\":" + nlohmann::json(line.dev ? tobrin_device(*line.dev).name : "board").dump();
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
    // An empty span is still printed, as an empty string; only an absent one leaves the field out.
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
        // Failures arrive as a negative errno and are printed the way a C call reports them: -EIO
        // gives "ret":-1 and "errno":"EIO".
        s += std::to_string(*line.ret < 0 ? -1 : *line.ret);
        if (*line.ret < 0) {
            append_field(s, "errno");
            s += nlohmann::json(errno_name(static_cast<int>(-*line.ret))).dump();
        }
    }
    // The order of the fields must stay fixed, because the collapser finds repeats by comparing
    // this text.
    std::visit(ExtraFields{s}, line.extra);
    if (line.value)
        append_number(s, "value", *line.value);
    if (line.dropped)
        append_true(s, "dropped");
    if (line.data) {
        append_field(s, "data");
        append_hex(s, *line.data);
    }
    if (line.pc) {
        append_text(s, "asked", line.pc->asked.text());
        append_text(s, "to", line.pc->to.text());
    }
    return s;
}

void Trace::write(const TraceLine &line)
{
    // Counted before any filter, so a line keeps the same number whether or not others are
    // selected, and the lines left out show as gaps.
    ++seq_;
    if (!file_)
        return;
    if (!options_.only.empty() &&
        std::none_of(options_.only.begin(), options_.only.end(),
                     [&line](const TraceSelector &s) { return s.matches(line); }))
        return;
    // Number and time go separately because they differ between repeats; the collapser compares
    // the fields alone. They are made into text now, so the spans in the line need not outlive
    // this call.
    if (collapser_)
        return collapser_->add({seq_, line.t, fields(line)});
    put(format(seq_, line));
}

// Each line goes out at once, in one write when the system takes it whole (a reader follows
// the trace as it grows).
void Trace::put(const std::string &text)
{
    if (error_ != 0)
        return;
    const std::string s = text + '\n';
    std::size_t done = 0;
    // A write may take only part of the line; the next one goes on from there.
    while (done < s.size()) {
        const ssize_t n = ::write(file_.get(), s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as EIO, or the loop could go on forever. errno is
        // saved before ftruncate and lseek, which may change it.
        if (n <= 0) {
            error_ = n < 0 ? -errno : -EIO;
            // A full disk took part of the line: the file ends at the line before.
            if (seekable_ && done > 0 && ftruncate(file_.get(), whole_lines_end_) == 0)
                lseek(file_.get(), whole_lines_end_, SEEK_SET);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // Moves only after a whole line, so it is the right place to cut back to when a later line
    // fails.
    whole_lines_end_ += static_cast<off_t>(s.size());
}

} // namespace vboard
