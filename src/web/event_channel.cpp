// Server-sent events over cpp-httplib's chunked responses: one server thread per stream,
// woken by publish() (or, for changes, every gap) and by a heartbeat that finds pages that
// have gone away.
#include "event_channel.h"

#include <chrono>
#include <httplib.h>
#include <thread>

namespace tobrin::web
{

namespace
{

// A comment line every second keeps proxies quiet and makes a write fail soon after a
// page has gone, which frees its thread.
constexpr auto HEARTBEAT = std::chrono::seconds(1);
// At most one event per watcher in this time; faster changes are merged into the latest.
constexpr auto MIN_GAP = std::chrono::milliseconds(20);

} // namespace

struct EventChannel::Shared {
    std::string event_name;
    std::size_t max_watchers;
    ChangesSince changes; // set: a channel of changes
    std::chrono::milliseconds gap{0};
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const std::string> latest; // the whole event text, or null before the first
    std::uint64_t version = 0;
    std::size_t watchers = 0;
    bool closed = false;
};

EventChannel::EventChannel(std::string event_name, std::size_t max_watchers)
    : shared_(std::make_shared<Shared>())
{
    shared_->event_name = std::move(event_name);
    shared_->max_watchers = max_watchers;
}

EventChannel::EventChannel(std::string event_name, std::size_t max_watchers, ChangesSince changes,
                           std::chrono::milliseconds gap)
    : EventChannel(std::move(event_name), max_watchers)
{
    shared_->changes = std::move(changes);
    shared_->gap = gap;
}

EventChannel::~EventChannel()
{
    close();
}

void EventChannel::publish(std::string data)
{
    auto text = std::make_shared<const std::string>("event: " + shared_->event_name +
                                                    "\ndata: " + data + "\n\n");
    {
        std::lock_guard lock(shared_->mutex);
        shared_->latest = std::move(text);
        ++shared_->version;
    }
    shared_->changed.notify_all();
}

void EventChannel::close()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

std::size_t EventChannel::watchers() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->watchers;
}

struct EventChannel::Stream {
    std::uint64_t sent = 0;
    bool greeted = false;
    std::chrono::steady_clock::time_point last_write{};
};

namespace
{

// The greeting tells the page how soon to reconnect after the program restarts.
template <typename Stream> bool greet(Stream &stream, httplib::DataSink &sink)
{
    if (stream.greeted)
        return true;
    stream.greeted = true;
    return sink.write("retry: 1000\n\n", 13);
}

} // namespace

// One turn of a stream of the latest data: the newest data once it differs from what was
// sent, else a heartbeat; false when the page has gone.
bool EventChannel::serve_latest(const std::shared_ptr<Shared> &shared, Stream &stream,
                                httplib::DataSink &sink)
{
    std::shared_ptr<const std::string> text;
    {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, HEARTBEAT, [&] {
            return shared->closed || (shared->latest && shared->version != stream.sent);
        });
        if (shared->closed) {
            lock.unlock();
            sink.done();
            return true;
        }
        if (shared->latest && shared->version != stream.sent) {
            text = shared->latest;
            stream.sent = shared->version;
        }
    }
    if (!greet(stream, sink))
        return false;
    if (!text)
        return sink.write(": idle\n\n", 8);
    if (!sink.write(text->data(), text->size()))
        return false;
    std::this_thread::sleep_for(MIN_GAP);
    return true;
}

// One turn of a stream of changes: everything at once for a new page, then, every gap, what
// changed since; a heartbeat when nothing did for a while.
bool EventChannel::serve_changes(const std::shared_ptr<Shared> &shared, Stream &stream,
                                 httplib::DataSink &sink)
{
    if (stream.greeted) {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, shared->gap, [&] { return shared->closed; });
        if (shared->closed) {
            lock.unlock();
            sink.done();
            return true;
        }
    }
    if (!greet(stream, sink))
        return false;
    const auto now = std::chrono::steady_clock::now();
    Changes c = shared->changes(stream.sent);
    if (c.data.empty()) {
        if (now - stream.last_write < HEARTBEAT)
            return true;
        stream.last_write = now;
        return sink.write(": idle\n\n", 8);
    }
    stream.sent = c.version;
    stream.last_write = now;
    const std::string text = "event: " + shared->event_name + "\ndata: " + c.data + "\n\n";
    return sink.write(text.data(), text.size());
}

void EventChannel::serve(httplib::Response &res)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed || shared_->watchers >= shared_->max_watchers) {
            res.status = 503;
            res.set_content("{\"error\":\"too many pages are watching\"}", "application/json");
            return;
        }
        ++shared_->watchers;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");

    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Shared> shared = shared_;
    res.set_chunked_content_provider(
        "text/event-stream",
        [shared, stream](std::size_t, httplib::DataSink &sink) {
            return shared->changes ? serve_changes(shared, *stream, sink)
                                   : serve_latest(shared, *stream, sink);
        },
        [shared](bool) {
            std::lock_guard lock(shared->mutex);
            --shared->watchers;
        });
}

} // namespace tobrin::web
