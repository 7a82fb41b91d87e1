// Server-sent events that carry the latest state of something to every page watching it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace httplib
{
struct Response;
}

namespace tobrin::web
{

// One named event whose latest data every watcher receives: a page that connects gets the
// current data at once, then each newer one. A watcher that falls behind skips to the
// latest data (the state is whole in every event), so a fast board never queues up
// events for a slow page.
class EventChannel
{
  public:
    // max_watchers bounds the streams open at once: each holds a server thread.
    EventChannel(std::string event_name, std::size_t max_watchers);
    ~EventChannel();
    EventChannel(const EventChannel &) = delete;
    EventChannel &operator=(const EventChannel &) = delete;

    // Replaces the latest data (one line of text, such as a JSON dump). Any thread.
    void publish(std::string data);
    // Ends every open stream and refuses new ones; before the server stops.
    void close();
    // Makes res an event stream; 503 when max_watchers streams are open or after close.
    void serve(httplib::Response &res);

    std::size_t watchers() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace tobrin::web
