// Parsing and applying fault rules.
#include "fault_rules.h"

#include "base/item_list.h"
#include "base/unsigned_number.h"
#include "errno_names.h"

#include <algorithm>
#include <cerrno>

namespace vboard
{

using tobrin::base::Error;
using tobrin::base::parse_unsigned;
using tobrin::base::Result;

namespace
{

std::optional<std::uint32_t> parse_request_number(std::string_view s)
{
    // Takes "0x" and one to eight hex digits, so the value fits 32 bits: "0x5a" passes, while a
    // bare "0x" or nine digits (11 characters) does not and is then tried as a name by
    // parse_request.
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return std::nullopt;
    auto v = parse_unsigned(s.substr(2), 0xffffffff, tobrin::base::Radix::hexadecimal);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

} // namespace

std::string device_names_text(std::string_view last)
{
    std::string text;
    for (std::size_t i = 0; i < TOBRIN_DEVICE_COUNT; ++i) {
        // The separator goes before each name but the first, and the last name gets its own: of
        // three names, the second follows ", " and the third follows `last`.
        if (i > 0)
            text += i + 1 == TOBRIN_DEVICE_COUNT ? last : ", ";
        text += TOBRIN_DEVICES[i].name;
    }
    return text;
}

namespace
{

// The operation of a rule: open, close, read, write, or an ioctl by number or name.
Result<void> parse_operation(std::string_view dev_name, std::string_view op, FaultRule &rule)
{
    // rule.dev must be set before this call, since parse_request looks a request name up in that
    // device's table. The four plain words are tested first, so they win over a request of the
    // same name.
    if (op == "open")
        rule.op = DeviceOp::open;
    else if (op == "close")
        rule.op = DeviceOp::close;
    else if (op == "read")
        rule.op = DeviceOp::read;
    else if (op == "write")
        rule.op = DeviceOp::write;
    else if (auto request = parse_request(rule.dev, op)) {
        rule.op = DeviceOp::ioctl;
        rule.request = *request;
    } else {
        return Error{"unknown operation '" + std::string(op) + "' of " + std::string(dev_name) +
                     " (open, close, read, write, a request name or 0x number)"};
    }
    return {};
}

// One KEY=VALUE setting after DEV:OP into the rule.
Result<void> apply_setting(std::string_view key, std::string_view value, FaultRule &rule)
{
    if (key == "errno") {
        auto err = errno_from_name(value);
        if (!err)
            return Error{"unknown errno name '" + std::string(value) + "'"};
        rule.error = *err;
    } else if (key == "after") {
        auto n = parse_unsigned(value);
        if (!n)
            return Error{"after='" + std::string(value) + "' is not a number"};
        rule.after = *n;
    } else if (key == "times") {
        auto n = parse_unsigned(value);
        // Zero is refused because check() compares failed >= times and such a rule would never
        // fail anything. after=0 is accepted and means the same as leaving it out.
        if (!n || *n == 0)
            return Error{"times='" + std::string(value) + "' is not a number of at least 1"};
        rule.times = *n;
    } else {
        return Error{"unknown key '" + std::string(key) + "' (errno, after or times)"};
    }
    return {};
}

// The KEY=VALUE settings after DEV:OP, each at most once.
Result<void> parse_settings(const std::vector<std::string_view> &parts, FaultRule &rule)
{
    std::vector<std::string_view> given;
    // Parts 0 and 1 are the device and the operation, which parse_fault_rule has handled after
    // making sure that both are there.
    for (std::size_t i = 2; i < parts.size(); ++i) {
        auto kv = parts[i];
        auto eq = kv.find('=');
        if (eq == std::string_view::npos)
            return Error{"'" + std::string(kv) + "' is not KEY=VALUE"};
        auto key = kv.substr(0, eq);
        // A repeated key is an error, so that "after=1:after=5" does not silently take the last
        // value. Unknown keys are recorded too, but apply_setting refuses them at their first
        // appearance.
        if (std::find(given.begin(), given.end(), key) != given.end())
            return Error{std::string(key) + " is given twice"};
        given.push_back(key);
        if (auto applied = apply_setting(key, kv.substr(eq + 1), rule); !applied)
            return applied;
    }
    return {};
}

} // namespace

std::optional<std::uint32_t> parse_request(DeviceId dev, std::string_view text)
{
    // A number is taken as it stands, without looking it up in the device's table, so a rule can
    // name a request that the table lacks.
    if (auto number = parse_request_number(text))
        return number;
    // The length goes along with the pointer because a string_view into the rule's text does not
    // end in a null byte.
    const TobrinRequestName *r = tobrin_request_named(tobrin_device(dev), text.data(), text.size());
    return r ? std::optional<std::uint32_t>(r->req) : std::nullopt;
}

tobrin::base::Result<DeviceId> parse_device_name(std::string_view name)
{
    if (const TobrinDevice *d = tobrin_device_named(name.data(), name.size()))
        return d->id;
    return tobrin::base::Error{"unknown device '" + std::string(name) + "' (" +
                               device_names_text() + ")"};
}

Result<FaultRule> parse_fault_rule(std::string_view text)
{
    // The sentence names the part at fault; the caller names the rule.
    auto failure = [](const std::string &why) { return Error{why}; };
    auto parts = tobrin::base::split_items(text, ':');
    if (parts.size() < 2)
        return failure("not DEV:OP[:errno=NAME][:after=N][:times=N]");
    FaultRule rule;
    rule.text = std::string(text);
    // The default, which stays unless an errno= setting replaces it.
    rule.error = EIO;
    auto dev = parse_device_name(parts[0]);
    if (!dev)
        return failure(dev.message());
    rule.dev = *dev;
    if (auto r = parse_operation(parts[0], parts[1], rule); !r)
        return failure(r.message());
    if (auto r = parse_settings(parts, rule); !r)
        return failure(r.message());
    return rule;
}

FaultEngine::FaultEngine(std::vector<FaultRule> rules)
{
    // Both counters start at zero, and the rules keep their order, which decides the winner in
    // check().
    for (auto &r : rules)
        rules_.push_back(State{std::move(r), 0, 0});
}

bool FaultEngine::names(DeviceId dev, DeviceOp op, std::uint32_t request) const
{
    // The request number counts for ioctl only; for the other operations it is ignored. No counter
    // changes here, so asking does not use up a rule's `after` or `times`.
    return std::any_of(rules_.begin(), rules_.end(), [&](const State &s) {
        return s.rule.dev == dev && s.rule.op == op &&
               (op != DeviceOp::ioctl || s.rule.request == request);
    });
}

int FaultEngine::check(DeviceId dev, DeviceOp op, std::uint32_t request)
{
    for (auto &s : rules_) {
        if (s.rule.dev != dev || s.rule.op != op)
            continue;
        if (op == DeviceOp::ioctl && s.rule.request != request)
            continue;
        // Counted before the limits are tested. With after=2 and times=1, operations 1 and 2 pass,
        // operation 3 (seen 3, failed 0) fails, and from operation 4 on failed has reached times.
        // Each `continue` moves on to the later rules, so an operation this rule lets through can
        // still be failed by another.
        ++s.seen;
        if (s.seen <= s.rule.after)
            continue;
        if (s.rule.times && s.failed >= *s.rule.times)
            continue;
        ++s.failed;
        return s.rule.error;
    }
    return 0;
}

} // namespace vboard
