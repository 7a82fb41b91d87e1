// Server-sent events that carry the latest state of something to every page watching it, or
// what changed of it since the page last heard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib
{
struct Response;
class DataSink;
} // namespace httplib

namespace tobrin::web
{

// One named event whose latest data every watcher receives: a page that connects gets the
// current data at once, then each newer one. A watcher that falls behind skips to the
// latest data (the state is whole in every event), so a fast board never queues up
// events for a slow page.
//
// Or, made with a ChangesSince, each watcher is sent what changed since its last event, at
// most once every `gap`: the state is asked for by the watchers, when they are due, and
// nothing is prepared for a change that no page is shown.
class EventChannel
{
  public:
    // The data of everything that changed after version `seen` (all of it for 0), and the
    // version it brings the watcher to; empty data when nothing changed. Any thread.
    struct Changes {
        std::string data;
        std::uint64_t version = 0;
    };
    using ChangesSince = std::function<Changes(std::uint64_t seen)>;

    // max_watchers bounds the streams open at once: each holds a server thread.
    EventChannel(std::string event_name, std::size_t max_watchers);
    EventChannel(std::string event_name, std::size_t max_watchers, ChangesSince changes,
                 std::chrono::milliseconds gap);
    ~EventChannel();
    EventChannel(const EventChannel &) = delete;
    EventChannel &operator=(const EventChannel &) = delete;

    // Replaces the latest data (one line of text, such as a JSON dump). Any thread; not for
    // a channel of changes.
    void publish(std::string data);
    // Ends every open stream and refuses new ones; before the server stops.
    void close();
    // Makes res an event stream; 503 when max_watchers streams are open or after close.
    void serve(httplib::Response &res);

    std::size_t watchers() const;

  private:
    struct Shared;
    struct Stream;
    static bool serve_latest(const std::shared_ptr<Shared> &shared, Stream &stream,
                             httplib::DataSink &sink);
    static bool serve_changes(const std::shared_ptr<Shared> &shared, Stream &stream,
                              httplib::DataSink &sink);

    std::shared_ptr<Shared> shared_;
};

} // namespace tobrin::web
