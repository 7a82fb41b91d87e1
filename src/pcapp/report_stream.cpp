// Frame records formatted by hand (one line each, the numbers in their shortest exact form)
// and written in blocks; the summary from nlohmann::json.
#include "report_stream.h"

#include "base/replacement_file.h"
#include "frame_checks.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pcapp
{
namespace
{

constexpr size_t BUFFER_BYTES = 64 * 1024;

// Without a precision, to_chars gives the shortest text that reads back as the same value,
// whatever the locale. It writes no terminating zero, hence the append up to its end pointer.
template <typename T> void append_number(std::string &out, T value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

} // namespace

std::string frame_record_json(unsigned board, const FrameResult &f)
{
    std::string r = "{\"board\": ";
    append_number(r, board);
    r += ", \"frame\": ";
    append_number(r, f.number);
    r += ", \"width\": ";
    append_number(r, f.size.width);
    r += ", \"height\": ";
    append_number(r, f.size.height);
    r += ", \"latency_ms\": ";
    append_number(r, f.latency_ms);
    r += ", \"min\": ";
    append_number(r, unsigned{f.min});
    r += ", \"max\": ";
    append_number(r, unsigned{f.max});
    r += ", \"stddev\": ";
    append_number(r, f.stddev);
    r += ", \"failed\": [";
    // Empty until the first name is written, so commas stand only between names: black and
    // contrast failing gives ["black", "contrast"].
    const char *separator = "";
    for (auto [bit, name] :
         {std::pair{CHECK_BLACK, "\"black\""}, std::pair{CHECK_FROZEN, "\"frozen\""},
          std::pair{CHECK_CONTRAST, "\"contrast\""}}) {
        if (f.failed & bit) {
            r += separator;
            r += name;
            separator = ", ";
        }
    }
    r += "]}";
    return r;
}

ReportStream::~ReportStream() = default;

tobrin::base::Result<void> ReportStream::open(const std::string &path)
{
    // Read while it is written: in place at once under a temporary name renamed over the
    // path (a symlink there is replaced, never followed or truncated), or a FIFO or device
    // there written as it is.
    const int fd = tobrin::base::open_output_in_place(path);
    if (fd < 0)
        return tobrin::base::Error{"cannot write the file (" + tobrin::base::output_error_text(fd) +
                                   ")"};
    fd_.reset(fd);
    pending_ = "{\n  \"frame_results\": [";
    return {};
}

void ReportStream::frame_received(const FrameEvent &event)
{
    if (!event.frame)
        return;
    // Formatted before the lock is taken, so that concurrent callers wait only for the append.
    std::string line = frame_record_json(event.board, *event.frame);
    std::lock_guard lock(mutex_);
    // The first error sticks: later records are dropped and finish() returns that error.
    if (error_ != 0 || !fd_)
        return;
    // The comma goes before each record except the first, so the array never ends in one, whenever
    // the run stops.
    pending_ += records_++ == 0 ? "\n    " : ",\n    ";
    pending_ += line;
    if (pending_.size() >= BUFFER_BYTES)
        error_ = flush_locked();
}

// Expects mutex_ to be held. write() may take only part of the block, so done marks where to go
// on; an interrupted call is repeated, and a return of 0 becomes -EIO instead of looping forever.
int ReportStream::flush_locked()
{
    size_t done = 0;
    while (done < pending_.size()) {
        ssize_t n = ::write(fd_.get(), pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += static_cast<size_t>(n);
    }
    pending_.clear();
    return 0;
}

int ReportStream::finish(const nlohmann::ordered_json &summary)
{
    std::lock_guard lock(mutex_);
    if (!fd_)
        return -EBADF;
    // The summary's own opening brace gives way to the end of the array. Its last member
    // says the report is whole: one cut by a kill lacks it.
    nlohmann::ordered_json whole = summary;
    whole["complete"] = true;
    std::string rest = whole.dump(2);
    pending_ += records_ == 0 ? "]" : "\n  ]";
    pending_ += rest.size() > 2 ? ",\n" + rest.substr(2) + "\n" : "\n}\n";
    if (error_ == 0)
        error_ = flush_locked();
    if (const int closed = fd_.close(); closed != 0 && error_ == 0)
        error_ = closed;
    return error_;
}

} // namespace pcapp
