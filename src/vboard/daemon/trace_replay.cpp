// The recording read once, whole; every operation of the program then compares its trace
// fields with the next recorded ones.
#include "trace_replay.h"

#include "errno_names.h"

#include <cerrno>
#include <fstream>

namespace vboard
{

namespace
{

using tobrin::base::Error;
using tobrin::base::Result;

// What has to match: the device, the operation, the request, and what the device reads.
constexpr const char *MATCHED[] = {"dev", "op", "req", "in", "count", "us"};

// Turns a recorded trace into the answers a running program gets for its device operations. load
// parses the file line by line, leaves out board events and makes of each other line a pair: the
// fields to match and the answer to give. answer walks these pairs in order with next_, writing
// the live operation as a trace line and cutting it down with asked_fields, so both sides are
// compared in the same form. The first mismatch sets diverged_, after which no answer is given.
// unfinished covers the other case, a program that ended with operations left over.
nlohmann::json asked_fields(const nlohmann::json &line)
{
    nlohmann::json asked = nlohmann::json::object();
    for (const char *key : MATCHED)
        if (line.contains(key))
            asked[key] = line[key];
    // Kept for the reports only: answer compares just the MATCHED keys, so a different name alone
    // is no divergence.
    if (line.contains("name"))
        asked["name"] = line["name"];
    return asked;
}

// Gives nothing for a field that is not a string, an odd length or a character outside 0-9 and
// a-f; capitals are refused too. "0a1f" gives the bytes 10 and 31.
std::optional<std::vector<std::uint8_t>> from_hex(const nlohmann::json &field)
{
    if (!field.is_string() || field.get_ref<const std::string &>().size() % 2 != 0)
        return std::nullopt;
    const std::string &text = field.get_ref<const std::string &>();
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        for (char c : {text[2 * i], text[2 * i + 1]}) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

// A board sleep stays among the operations to match.
bool is_board_event(const nlohmann::json &line)
{
    return line.value("dev", "") == "board" && line.value("op", "") != "sleep";
}

} // namespace

Result<TraceReplay::Recorded> TraceReplay::recorded(const nlohmann::json &line, std::size_t number)
{
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.contains("repeat"))
        return Error{where + "a collapsed run (--trace-collapse): only a whole trace replays"};
    Recorded r{asked_fields(line), {}};
    const std::int64_t ret = line.value("ret", std::int64_t{0});
    if (ret < 0) {
        // A failure is answered as a negative errno number; a name that errno_from_name does not
        // know becomes -EIO.
        const auto err = errno_from_name(line.value("errno", ""));
        r.answer.ret = -(err ? *err : EIO);
    } else {
        r.answer.ret = static_cast<std::int32_t>(ret);
    }
    const std::string op = line.value("op", "");
    // Only these two operations give bytes back, each under its own key; for the others the answer
    // carries a return value alone.
    const char *bytes = op == "ioctl" ? "out" : op == "read" ? "data" : nullptr;
    if (bytes && line.contains(bytes)) {
        auto decoded = from_hex(line[bytes]);
        if (!decoded)
            return Error{where + "\"" + bytes + "\" is not hexadecimal bytes"};
        r.answer.bytes = std::move(*decoded);
    }
    // A read that returned 4 needs 8 hex digits in "data"; one that returned 0 or failed needs
    // none.
    if (op == "read" && ret > 0 && r.answer.bytes.size() != static_cast<std::size_t>(ret))
        return Error{where + "a read without the bytes it gave: record whole frames (vboard run "
                             "--trace-frames, or vemo-mirror built with TOBRIN_MIRROR_FRAMES=ON)"};
    return r;
}

Result<std::shared_ptr<TraceReplay>> TraceReplay::load(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return Error{"cannot read the file"};
    auto replay = std::make_shared<TraceReplay>();
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        // With exceptions off, text that is not JSON gives a discarded value, which is no object
        // either, so the next test catches both. A blank line is refused the same way.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object())
            return Error{"line " + std::to_string(number) + ": not a JSON object"};
        if (is_board_event(line))
            continue; // a key or a switch: what it did shows in the answers
        auto r = recorded(line, number);
        if (!r)
            return Error{r.message()};
        replay->ops_.push_back(std::move(r).value());
    }
    // getline stops at the end of the file and on a read error alike; only bad() tells a trace cut
    // short by an error.
    if (in.bad())
        return Error{"cannot read the file"};
    return replay;
}

std::optional<ReplaySource::Answer> TraceReplay::answer(const TraceLine &asked)
{
    if (diverged_)
        return std::nullopt;
    const nlohmann::json line = nlohmann::json::parse(Trace::format(0, asked), nullptr, false);
    const nlohmann::json did = asked_fields(line);
    if (next_ >= ops_.size()) {
        diverge("nothing (the recording holds " + std::to_string(ops_.size()) + " operations)",
                did);
        return std::nullopt;
    }
    const Recorded &r = ops_[next_];
    for (const char *key : MATCHED) {
        // A key missing on both sides compares null with null and matches.
        if (r.asked.value(key, nlohmann::json()) != did.value(key, nlohmann::json())) {
            diverge(r.asked.dump(), did);
            return std::nullopt;
        }
    }
    // Moves on only after a full match, so after a divergence next_ still points at the operation
    // that failed.
    ++next_;
    return r.answer;
}

void TraceReplay::diverge(const std::string &recorded, const nlohmann::json &did)
{
    diverged_ = true;
    const std::string report = "operation " + std::to_string(next_ + 1) +
                               " is not the one recorded\n  recorded: " + recorded +
                               "\n  the program did: " + did.dump();
    if (on_divergence_)
        on_divergence_(report);
}

std::string TraceReplay::unfinished() const
{
    // After a divergence the report has already been given by diverge, so there is nothing to add.
    if (diverged_ || next_ >= ops_.size())
        return {};
    return "operation " + std::to_string(next_ + 1) +
           " is not the one recorded\n  recorded: " + ops_[next_].asked.dump() +
           "\n  the program did: nothing (it ended after " + std::to_string(next_) + " operations)";
}

} // namespace vboard
