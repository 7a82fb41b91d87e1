// The board's one door to its devices: every bus request, timer and board event reaches the
// models here, on the event loop, and leaves one trace line.
#include "board.h"

#include "tobrin/ioctl_code.h"

#include <algorithm>
#include <cerrno>

namespace vboard
{

namespace
{

// The longest a "not yet" answer lingers on the real clock before the program gets it.
constexpr BoardTime LINGER_MAX_US = 8000;

// Board events that wait for a program's next request.
constexpr std::uint8_t HELD_KEY = 1;
constexpr std::uint8_t HELD_DIP = 2;
constexpr std::uint8_t HELD_DUE_KEYS = 3; // the scheduled keys' timer fired

// Starts the trace line of an open, close, ioctl, read or write; the caller adds the result and
// then writes it. Callers take t after begin_op, so the line carries the time the operation's step
// led to, not the time before it.
TraceLine device_line(BoardTime t, DeviceId dev, const char *op)
{
    TraceLine line;
    line.t = t;
    line.dev = dev;
    line.op = op;
    return line;
}

// The door every data operation passes: a bad argument pointer, then the fault rules, then
// the device model.
template <class ModelCall>
DeviceReply through_gate(FaultEngine &faults, DeviceId dev, DeviceOp op, std::uint32_t request,
                         bool bad_pointer, ModelCall call)
{
    // A bad pointer ends the request before the fault rules are consulted, and a fault ends it
    // before the model is called, so in both cases the model's state stays as it was.
    if (bad_pointer)
        return DeviceReply::fail(EFAULT);
    if (int err = faults.check(dev, op, request))
        return DeviceReply::fail(err);
    return call();
}

// The trace line of a read or a write: the count asked for, the answer and the model's extras.
TraceLine transfer_line(BoardTime t, DeviceId dev, const char *op, std::size_t count,
                        DeviceReply &reply)
{
    TraceLine line = device_line(t, dev, op);
    line.count = count;
    line.ret = reply.ret;
    line.extra = std::move(reply.extra);
    return line;
}

// What the program asks of a device in an ioctl, as its trace line shows it.
TraceLine asked_ioctl(DeviceId dev, std::uint32_t request, std::uint64_t arg,
                      std::span<const std::uint8_t> in)
{
    const std::uint32_t dir = tobrin_ioc_dir(request);
    const std::uint32_t size = tobrin_ioc_size(request);
    TraceLine line = device_line(0, dev, "ioctl");
    line.req = request;
    line.name = tobrin_request_name(tobrin_device(dev), request);
    if (dir == TOBRIN_IOC_NONE || size == 0)
        line.arg = arg;
    if ((dir & TOBRIN_IOC_WRITE) && size > 0 && !in.empty())
        line.in = in;
    return line;
}

} // namespace

// The members after config_ are built from config_, since the parameter has been moved from by
// then. Without a trace a default one takes its place, so trace_ can be written to with no null
// check.
Board::Board(asio::io_context &io, BoardConfig config, std::unique_ptr<Trace> trace)
    : io_(io), config_(std::move(config)),
      trace_(trace ? std::move(trace) : std::make_unique<Trace>()), clock_(config_.clock),
      faults_(config_.faults), camera_(config_.camera), codec_(config_.codec),
      pending_keys_(config_.keys), key_timer_(io), wake_timer_(io), limit_timer_(io),
      alive_(std::make_shared<bool>(true))
{
    panel_.set_dip_switches(config_.dip);
    // fire_due takes keys from the front and stops at the first that is not yet due, so the list
    // must be in time order. The stable sort keeps keys of equal time as given: A at 500, B at 200
    // and C at 200 become B, C, A.
    std::stable_sort(pending_keys_.begin(), pending_keys_.end(),
                     [](const ScheduledKey &a, const ScheduledKey &b) { return a.at < b.at; });
    arm_key_timer();
}

Board::~Board()
{
    *alive_ = false;
}

DeviceModel &Board::model(DeviceId dev)
{
    switch (dev) {
    case DeviceId::panel:
        return panel_;
    case DeviceId::camera:
        return camera_;
    case DeviceId::codec:
        break;
    }
    return codec_;
}

const DeviceModel &Board::model_of(DeviceId dev) const
{
    return const_cast<Board *>(this)->model(dev);
}

ClientId Board::connect()
{
    ClientId id = next_client_++;
    clients_[id] = Client{};
    return id;
}

bool Board::has_open_device(ClientId client) const
{
    return open_device(client).has_value();
}

std::optional<DeviceId> Board::open_device(ClientId client) const
{
    auto it = clients_.find(client);
    return it != clients_.end() ? it->second.dev : std::nullopt;
}

// The client is gone: its device is closed with no clock step, fault check or trace line. Its
// parked and held operations are dropped and their callbacks are not called, as nobody is left to
// answer.
void Board::release(ClientId client)
{
    auto it = clients_.find(client);
    if (it == clients_.end())
        return;
    if (it->second.dev)
        model(*it->second.dev).close(clock_.now());
    clients_.erase(it);
    std::erase_if(parked_, [client](const Parked &p) { return p.client == client; });
    std::erase_if(held_, [client](const Held &h) { return h.client == client; });
}

// Every device operation: a virtual clock moves on by one step, and what fell due fires.
void Board::begin_op()
{
    if (on_change_)
        on_change_();
    clock_.advance(config_.op_step_us);
    // An operation answered ahead took place before the keys that fell due since.
    if (!applying_posted_)
        fire_due();
}

void Board::open(ClientId client, DeviceId dev, std::uint32_t flags, int fd, ReplySink &done)
{
    if (hold_here()) {
        held_.push_back({client, [this, client, dev, flags, fd, sink = &done] {
                             open(client, dev, flags, fd, *sink);
                         }});
        return;
    }
    (void)flags;
    (void)fd;
    if (config_.replay)
        return replay(client, device_line(0, dev, "open"), done);
    begin_op();
    TraceLine line = device_line(clock_.now(), dev, "open");
    int ret;
    DeviceReply reply;
    if (config_.absent[static_cast<std::size_t>(dev)]) {
        ret = -ENOENT;
    } else if (int err = faults_.check(dev, DeviceOp::open)) {
        ret = -err;
    } else {
        // A successful open is traced as 0, not with its descriptor: the number depends on
        // what else the process holds (qemu-arm, a sanitizer runtime), and traces of one
        // program must compare across such builds.
        reply = model(dev).open(clock_.now());
        ret = reply.ret < 0 ? reply.ret : 0;
    }
    if (ret >= 0)
        clients_[client].dev = dev;
    line.ret = ret;
    line.extra = std::move(reply.extra);
    trace_->write(line);
    done.reply(ret, {});
}

void Board::close(ClientId client, ReplySink &done)
{
    if (hold_here()) {
        held_.push_back({client, [this, client, sink = &done] { close(client, *sink); }});
        return;
    }
    Client &c = clients_[client];
    if (!c.dev)
        return done.reply(-EBADF, {});
    const DeviceId dev = *c.dev;
    if (config_.replay)
        return replay(client, device_line(0, dev, "close"), done);
    begin_op();
    TraceLine line = device_line(clock_.now(), dev, "close");
    // The descriptor is gone whatever the result, as with a kernel's close.
    DeviceReply reply = model(dev).close(clock_.now());
    int ret = reply.ret;
    if (int err = faults_.check(dev, DeviceOp::close))
        ret = -err;
    c.dev.reset();
    line.ret = ret;
    line.extra = std::move(reply.extra);
    trace_->write(line);
    done.reply(ret, {});
}

void Board::ioctl(ClientId client, std::uint32_t request, std::uint64_t arg, bool bad_pointer,
                  std::span<const std::uint8_t> in, ReplySink &done)
{
    if (hold_here()) {
        held_.push_back(
            {client, [this, client, request, arg, bad_pointer,
                      data = std::vector<std::uint8_t>(in.begin(), in.end()),
                      sink = &done] { ioctl(client, request, arg, bad_pointer, data, *sink); }});
        return;
    }
    const std::optional<DeviceId> open = open_device(client);
    if (!open)
        return done.reply(-EBADF, {});
    const DeviceId dev = *open;
    if (config_.replay)
        return replay(client, asked_ioctl(dev, request, arg, in), done);
    begin_op();
    DeviceReply reply = through_gate(faults_, dev, DeviceOp::ioctl, request, bad_pointer, [&] {
        return model(dev).ioctl(request, in, static_cast<unsigned long>(arg), clock_.now());
    });
    if (reply.blocked) {
        parked_.push_back(Parked{client, request, arg, {in.begin(), in.end()}, &done});
        settle();
        return;
    }
    finish_ioctl(client, dev, request, arg, in, std::move(reply), done);
}

void Board::finish_ioctl(ClientId client, DeviceId dev, std::uint32_t request, std::uint64_t arg,
                         std::span<const std::uint8_t> in, DeviceReply reply, ReplySink &done)
{
    std::uint32_t dir = tobrin_ioc_dir(request);
    std::uint32_t size = tobrin_ioc_size(request);
    TraceLine line = device_line(clock_.now(), dev, "ioctl");
    line.req = request;
    line.name = tobrin_request_name(tobrin_device(dev), request);
    if (dir == TOBRIN_IOC_NONE || size == 0)
        line.arg = arg;
    if ((dir & TOBRIN_IOC_WRITE) && size > 0 && !in.empty())
        line.in = in;
    reply.out.truncate(size);
    if ((dir & TOBRIN_IOC_READ) && size > 0 && !reply.out.empty())
        line.out = reply.out.bytes();
    if (!(dir & TOBRIN_IOC_READ))
        reply.out.clear();
    line.ret = reply.ret;
    line.extra = std::move(reply.extra);
    trace_->write(line);
    if (reply.drew_picture && reply.ret >= 0 && config_.on_lcd_drawn)
        config_.on_lcd_drawn(panel_.lcd_bitmap(), clock_.now());
    if (answer_lingers(reply))
        return linger(client, reply, done);
    done.reply(reply.ret, reply.out.bytes());
}

// On the real clock a program that waits for a frame asks the camera (and the keypad)
// again as soon as it is told "not yet", and would spin. Such an answer (the model says
// which: a status that is not ready, a keypad peek that finds no key) lingers instead, as on
// a board whose driver takes its time, while the camera's next frame is still to come and
// no key waits.
bool Board::answer_lingers(const DeviceReply &reply) const
{
    if (!reply.not_yet || clock_.is_virtual() || panel_.keys_waiting() > 0 || applying_posted_)
        return false;
    const BoardTime now = clock_.now();
    const std::optional<BoardTime> next_frame = camera_.next_event(now);
    return next_frame && *next_frame > now;
}

asio::steady_timer &Board::timer_of(Client &c)
{
    if (!c.timer)
        c.timer = std::make_unique<asio::steady_timer>(io_);
    return *c.timer;
}

// The answer (traced already) goes out at the camera's next frame, the next scheduled key or
// another device's own event, LINGER_MAX_US at most; a key or a DIP change sends it at once.
void Board::linger(ClientId client, const DeviceReply &reply, ReplySink &done)
{
    Client &c = clients_[client];
    LingeringAnswer &a = c.lingering;
    a.done = &done;
    a.ret = reply.ret;
    a.size = reply.out.size();
    std::copy(reply.out.begin(), reply.out.end(), a.bytes.begin());

    const BoardTime now = clock_.now();
    BoardTime until = now + LINGER_MAX_US;
    for (const TobrinDevice &d : TOBRIN_DEVICES) {
        if (auto e = model_of(d.id).next_event(now); e && *e > now)
            until = std::min(until, *e);
    }
    if (!pending_keys_.empty())
        until = std::min(until, std::max(now, pending_keys_.front().at));
    asio::steady_timer &timer = timer_of(c);
    timer.expires_at(clock_.wall_time(until));
    timer.async_wait(
        [this, client, alive = std::weak_ptr<bool>(alive_)](const std::error_code &ec) {
            if (!ec && !alive.expired())
                answer_lingering(client);
        });
}

void Board::answer_lingering(ClientId client)
{
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.lingering.done)
        return;
    const LingeringAnswer a = it->second.lingering;
    it->second.lingering.done = nullptr;
    if (it->second.timer)
        it->second.timer->cancel();
    // The sink may end the connection, and the client with it.
    a.done->reply(a.ret, std::span<const std::uint8_t>(a.bytes.data(), a.size));
}

void Board::answer_all_lingering()
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        const ClientId client = it->first;
        const bool lingering = it->second.lingering.done != nullptr;
        ++it; // answering may release this client, never another
        if (lingering)
            answer_lingering(client);
    }
}

// An operation of its own for the program. No model blocks a read or a write: a blocked
// answer is a device with nothing to give or to take.
template <class ModelCall>
DeviceReply Board::transfer(DeviceId dev, DeviceOp op, bool bad_pointer, ModelCall call)
{
    begin_op();
    DeviceReply reply = through_gate(faults_, dev, op, 0, bad_pointer, call);
    if (reply.blocked)
        reply = DeviceReply::fail(EAGAIN);
    return reply;
}

void Board::read(ClientId client, std::uint32_t count, bool bad_pointer, ReplySink &done)
{
    if (hold_here()) {
        held_.push_back({client, [this, client, count, bad_pointer, sink = &done] {
                             read(client, count, bad_pointer, *sink);
                         }});
        return;
    }
    const std::optional<DeviceId> open = open_device(client);
    if (!open)
        return done.reply(-EBADF, {});
    const DeviceId dev = *open;
    if (config_.replay) {
        TraceLine asked = device_line(0, dev, "read");
        asked.count = count;
        return replay(client, std::move(asked), done);
    }
    DeviceReply reply = transfer(dev, DeviceOp::read, bad_pointer,
                                 [&] { return model(dev).read(count, clock_.now()); });
    reply.out.truncate(count);
    if (reply.ret >= 0)
        reply.ret = static_cast<int>(reply.out.size());
    else
        reply.out.clear();
    const bool frame_read = reply.frame_read;
    TraceLine line = transfer_line(clock_.now(), dev, "read", count, reply);
    if (config_.trace_frames && reply.ret > 0)
        line.data = reply.out.bytes();
    trace_->write(line);
    done.reply(reply.ret, reply.out.bytes());
    if (frame_read)
        check_frames();
}

void Board::write(ClientId client, std::span<const std::uint8_t> data, bool bad_pointer,
                  ReplySink &done)
{
    if (hold_here()) {
        held_.push_back({client, [this, client, bad_pointer,
                                  bytes = std::vector<std::uint8_t>(data.begin(), data.end()),
                                  sink = &done] { write(client, bytes, bad_pointer, *sink); }});
        return;
    }
    const std::optional<DeviceId> open = open_device(client);
    if (!open)
        return done.reply(-EBADF, {});
    const DeviceId dev = *open;
    if (config_.replay) {
        TraceLine asked = device_line(0, dev, "write");
        asked.count = data.size();
        return replay(client, std::move(asked), done);
    }
    DeviceReply reply = transfer(dev, DeviceOp::write, bad_pointer,
                                 [&] { return model(dev).write(data, clock_.now()); });
    if (reply.ret > static_cast<int>(data.size()))
        reply.ret = static_cast<int>(data.size());
    trace_->write(transfer_line(clock_.now(), dev, "write", data.size(), reply));
    done.reply(reply.ret, {});
}

void Board::sleep(ClientId client, std::uint64_t us, ReplySink &done)
{
    if (hold_here()) {
        held_.push_back({client, [this, client, us, sink = &done] { sleep(client, us, *sink); }});
        return;
    }
    TraceLine line;
    line.t = clock_.now();
    line.op = "sleep";
    line.us = us;
    if (config_.replay)
        return replay(client, line, done);
    trace_->write(line);
    if (clock_.is_virtual()) {
        clock_.advance(us);
        fire_due();
        done.reply(0, {});
        return;
    }
    // A sleep longer than board time can hold waits until the board ends. The connection's
    // timer goes with it: a program that goes away mid-sleep is not answered.
    asio::steady_timer &timer = timer_of(clients_[client]);
    timer.expires_after(board_duration(us));
    timer.async_wait([sink = &done](const std::error_code &ec) {
        if (!ec)
            sink->reply(0, {});
    });
}

// The answer comes from the recording: the models stay as they are, board time moves as on the
// virtual clock, and the line is traced with the recorded answer.
void Board::replay(ClientId client, TraceLine asked, ReplySink &done)
{
    const bool sleep = !asked.dev;
    if (!sleep)
        begin_op();
    asked.t = clock_.now();
    std::optional<ReplaySource::Answer> answer = config_.replay->answer(asked);
    if (!answer)
        return done.reply(-EIO, {}); // a divergence: the source ends the run
    std::span<const std::uint8_t> bytes(answer->bytes);
    const std::string_view op = asked.op;
    if (op == "open" && answer->ret >= 0)
        clients_[client].dev = asked.dev;
    else if (op == "close")
        clients_[client].dev.reset();
    if (op == "ioctl") {
        const bool reads = (tobrin_ioc_dir(*asked.req) & TOBRIN_IOC_READ) != 0;
        bytes = reads && answer->ret >= 0
                    ? bytes.first(std::min<std::size_t>(bytes.size(), tobrin_ioc_size(*asked.req)))
                    : bytes.first(0);
        if (!bytes.empty())
            asked.out = bytes;
    } else if (op == "read" && answer->ret > 0) {
        bytes =
            bytes.first(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(answer->ret)));
        if (config_.trace_frames)
            asked.data = bytes;
    } else {
        bytes = bytes.first(0);
    }
    if (!sleep)
        asked.ret = answer->ret;
    trace_->write(asked);
    if (sleep) {
        clock_.advance(*asked.us);
        fire_due();
    }
    done.reply(answer->ret, bytes);
}

void Board::press_key(std::uint8_t code)
{
    if (hold_event(HELD_KEY, code))
        return;
    fire_key(clock_.now(), code);
}

void Board::set_dip(std::uint8_t pattern)
{
    if (hold_event(HELD_DIP, pattern))
        return;
    if (on_change_)
        on_change_();
    panel_.set_dip_switches(pattern);
    TraceLine line;
    line.t = clock_.now();
    line.op = "dip";
    line.value = pattern;
    trace_->write(line);
    answer_all_lingering();
}

void Board::fire_key(BoardTime at, std::uint8_t code)
{
    if (on_change_)
        on_change_();
    bool kept = panel_.press_key(code);
    TraceLine line;
    line.t = at;
    line.op = "key";
    line.code = code;
    line.dropped = !kept;
    trace_->write(line);
    retry_parked();
    answer_all_lingering();
}

// Scheduled keys whose time has come, in order, each at its own time.
void Board::fire_due()
{
    BoardTime t = clock_.now();
    while (!pending_keys_.empty() && pending_keys_.front().at <= t) {
        ScheduledKey k = pending_keys_.front();
        // Taken off the list before it is pressed, since fire_key may answer parked requests whose
        // callbacks reach the board again; the key is then not found a second time.
        pending_keys_.erase(pending_keys_.begin());
        fire_key(clock_.is_virtual() ? k.at : t, k.code);
    }
    check_time_limit();
}

void Board::set_time_limit(BoardTime at, std::function<void()> on_passed)
{
    time_limit_ = at;
    on_time_limit_ = std::move(on_passed);
    // A virtual clock needs no timer: fire_due checks the limit whenever the clock has moved, and
    // this call covers a limit that is already reached.
    if (clock_.is_virtual())
        return check_time_limit();
    limit_timer_.expires_at(clock_.wall_time(at));
    // A handler already queued can still run after the board is destroyed. It shares no ownership
    // of alive_, so expired() tells it not to touch this; the other timers and the posted jump are
    // guarded likewise.
    std::weak_ptr<bool> alive = alive_;
    limit_timer_.async_wait([this, alive](const std::error_code &ec) {
        if (!ec && !alive.expired())
            check_time_limit();
    });
}

void Board::check_time_limit()
{
    if (!time_limit_ || clock_.now() < *time_limit_)
        return;
    // Cleared before posting, so that the limit is reported once however often the time is checked
    // afterwards.
    time_limit_.reset();
    // Posted: the operation that moved the clock finishes first.
    asio::post(io_, std::move(on_time_limit_));
}

void Board::check_frames()
{
    // The key is pressed once in a run, at the first camera read that brings the count of frames
    // to the number asked for or beyond it.
    if (!config_.key_after_frames || frames_key_fired_)
        return;
    if (camera_.frames_read() >= config_.key_after_frames->frames) {
        frames_key_fired_ = true;
        fire_key(clock_.now(), config_.key_after_frames->code);
    }
}

void Board::arm_key_timer()
{
    if (clock_.is_virtual() || pending_keys_.empty())
        return;
    key_timer_.expires_at(clock_.wall_time(pending_keys_.front().at));
    std::weak_ptr<bool> alive = alive_;
    key_timer_.async_wait([this, alive](const std::error_code &ec) {
        if (ec || alive.expired() || hold_event(HELD_DUE_KEYS, 0))
            return;
        fire_due();
        arm_key_timer();
    });
}

void Board::retry_parked()
{
    // Requests are asked again in the order they came; one that still waits stays.
    std::vector<Parked> waiting = std::move(parked_);
    parked_.clear();
    for (auto &p : waiting) {
        auto it = clients_.find(p.client);
        if (it == clients_.end() || !it->second.dev)
            continue;
        const DeviceId dev = *it->second.dev;
        DeviceReply reply =
            model(dev).ioctl(p.request, p.in, static_cast<unsigned long>(p.arg), clock_.now());
        if (reply.blocked) {
            parked_.push_back(std::move(p));
            continue;
        }
        finish_ioctl(p.client, dev, p.request, p.arg, p.in, std::move(reply), *p.done);
    }
}

// A program waits on a request that only a board event can answer. Under the virtual
// clock the clock jumps to the next scheduled event; under the real clock a model's next
// own event is waited for.
void Board::settle()
{
    // One wake-up at a time is enough, since its handler calls settle again while requests remain.
    if (parked_.empty() || settle_posted_)
        return;
    std::optional<BoardTime> next;
    BoardTime t = clock_.now();
    if (!pending_keys_.empty())
        next = pending_keys_.front().at;
    // Only a waiting device's own events can release it (a camera frame never answers a
    // wait for a key), so those are the ones worth a jump.
    for (const auto &p : parked_) {
        auto it = clients_.find(p.client);
        if (it == clients_.end() || !it->second.dev)
            continue;
        auto e = model(*it->second.dev).next_event(t);
        // Keeps the earliest event still ahead. At time 100, with a key at 500 and a waiting
        // device's event at 300, the wake-up is for 300; if that answers nothing, the next round
        // picks 500.
        if (e && *e > t && (!next || *e < *next))
            next = e;
    }
    if (!next)
        return; // only the control socket or the front panel can help now
    settle_posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    if (clock_.is_virtual()) {
        // Posted rather than done here, so that the operation that parked the request returns
        // before the clock jumps.
        asio::post(io_, [this, alive, at = *next] {
            if (alive.expired())
                return;
            // Must be cleared before the settle below, which would otherwise return at once and
            // leave the remaining requests waiting.
            settle_posted_ = false;
            clock_.advance_to(at);
            fire_due();
            // fire_due retries only when a key fires; an event of the model's own needs this call.
            retry_parked();
            settle();
        });
        return;
    }
    wake_timer_.expires_at(clock_.wall_time(*next));
    wake_timer_.async_wait([this, alive](const std::error_code &ec) {
        if (ec || alive.expired())
            return;
        settle_posted_ = false;
        fire_due();
        retry_parked();
        settle();
    });
}

bool Board::hold_here() const
{
    if (!clock_.is_virtual())
        return false;
    return (hold_at_ && clock_.now() >= *hold_at_) || (console_unseen_ && console_unseen_());
}

void Board::hold_from(BoardTime at)
{
    hold_at_ = at;
}

void Board::release_hold(std::optional<BoardTime> hold_again_from)
{
    hold_at_ = hold_again_from;
    run_held();
}

void Board::console_seen()
{
    run_held();
}

// The held operations in the order they came; each may run at once now, be held again, or
// park as it would have.
void Board::run_held()
{
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (auto &h : held)
        h.op();
}

// Does nothing on the real clock or for a time not ahead of now. Operations already held stay held
// until release_hold, even though the clock moves.
void Board::pass_time_to(BoardTime t)
{
    if (!clock_.is_virtual() || t <= clock_.now())
        return;
    if (on_change_)
        on_change_();
    clock_.advance_to(t);
    fire_due();
    retry_parked();
    settle();
}

bool Board::ahead_allowed() const
{
    return !clock_.is_virtual() && !hold_at_ && held_events_.empty() && !config_.replay;
}

std::optional<DeviceReply> Board::answer_ahead(DeviceId dev, std::uint32_t request) const
{
    if (!ahead_allowed() || faults_.names(dev, DeviceOp::ioctl, request))
        return std::nullopt;
    std::optional<DeviceReply> reply = model_of(dev).answer_ahead(request);
    if (reply && answer_lingers(*reply))
        return std::nullopt;
    return reply;
}

Camera::Handout Board::frame_handout() const
{
    Camera::Handout h = camera_.handout();
    if (!ahead_allowed() || faults_.names(DeviceId::camera, DeviceOp::ioctl, h.request))
        h.status_ahead = false;
    return h;
}

bool Board::reads_ahead() const
{
    // A read that completes the frame --key-after-frames counts presses a key at once.
    const bool key_to_come = config_.key_after_frames && !frames_key_fired_;
    return ahead_allowed() && camera_.frames_shared() && config_.camera.read_chunk == 0 &&
           !key_to_come && !faults_.names(DeviceId::camera, DeviceOp::read);
}

void Board::prepare_ahead()
{
    if (ahead_allowed())
        camera_.prepare_next_frame();
}

void Board::apply_posted_ioctl(ClientId client, std::uint32_t request, std::uint64_t arg,
                               std::span<const std::uint8_t> in, ReplySink &done)
{
    applying_posted_ = true;
    ioctl(client, request, arg, false, in, done);
    applying_posted_ = false;
}

void Board::apply_posted_read(ClientId client, std::uint32_t count, ReplySink &done)
{
    applying_posted_ = true;
    read(client, count, false, done);
    applying_posted_ = false;
}

bool Board::hold_event(std::uint8_t kind, std::uint8_t value)
{
    if (applying_held_ || (held_events_.empty() && !(event_hold_ && event_hold_())))
        return false;
    held_events_.push_back({kind, value});
    return true;
}

void Board::apply_held_events()
{
    std::vector<HeldEvent> events = std::move(held_events_);
    held_events_.clear();
    applying_held_ = true;
    for (const HeldEvent &e : events) {
        if (e.kind == HELD_KEY) {
            fire_key(clock_.now(), e.value);
        } else if (e.kind == HELD_DIP) {
            set_dip(e.value);
        } else {
            fire_due();
            arm_key_timer();
        }
    }
    applying_held_ = false;
}

void Board::finish()
{
    codec_.finish(clock_.now());
    key_timer_.cancel();
    wake_timer_.cancel();
    limit_timer_.cancel();
    // Clearing the limit as well keeps a handler that was already queued from reporting it after
    // the end.
    time_limit_.reset();
}

InetAddress Board::connect_link(const InetAddress &asked)
{
    const auto link = config_.links.find(asked.port);
    PcConnection c{clock_.now(), asked, link != config_.links.end() ? link->second : asked,
                   camera_.frames_read()};
    if (asked.port == TOBRIN_PC_PORT) {
        if (on_change_)
            on_change_();
        pc_connection_ = c;
    }
    TraceLine line;
    line.t = c.t;
    line.op = "connect";
    line.pc = &c;
    trace_->write(line);
    return c.to;
}

void Board::set_pc(std::optional<InetAddress> pc)
{
    if (pc)
        config_.links[TOBRIN_PC_PORT] = *pc;
    else
        config_.links.erase(TOBRIN_PC_PORT);
}

} // namespace vboard
