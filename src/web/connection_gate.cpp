// The gate's thread: one poll over the waiting connections, their deadlines and the caps.
#include "connection_gate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tobrin::web
{

namespace
{

using Clock = std::chrono::steady_clock;

// The address a connection comes from, as text; the key of the per-client cap.
std::string client_of(int fd)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Connections whose peer cannot be read share the key "?", and so share one client's cap. The
    // port is left out of the key, so all connections from one address count together.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&peer)->sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr, text, sizeof text);
    return text;
}

void set_blocking(int fd, bool blocking)
{
    // The flags are read first so that only O_NONBLOCK changes; if they cannot be read, the
    // descriptor stays as it is.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The value of a header of the head (name in lower case), or nullopt when it has none.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name)
{
    // Starting at the first line end skips the request line, which is no header.
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, end == std::string_view::npos ? end : end - start);
        // The length check comes first, so that the index of the colon lies inside the line. Only
        // the line's characters are lowered, which is why name must already be in lower case. The
        // first matching header wins.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

} // namespace

// Judges the bytes received so far from the start each time. A head of 40 bytes with a
// Content-Length of 10 is partial at 49 bytes and whole at 50.
RequestProgress request_progress(std::string_view data, std::size_t head_bytes,
                                 std::size_t body_bytes)
{
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return data.size() > head_bytes ? RequestProgress::too_large : RequestProgress::partial;
    const std::string_view head = data.substr(0, end + 4);
    if (head.size() > head_bytes)
        return RequestProgress::too_large;
    // A body with a transfer coding is not measured here: the request counts as whole once its
    // head has ended.
    if (header_value(head, "transfer-encoding"))
        return RequestProgress::whole;
    const auto length_text = header_value(head, "content-length");
    if (!length_text)
        return RequestProgress::whole;
    std::size_t length = 0;
    auto [ptr, ec] =
        std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
    // The end pointer must reach the end of the text, so "12x" is not taken as 12. The bound on
    // length also limits the sum below.
    if (ec != std::errc{} || ptr != length_text->data() + length_text->size() ||
        length > body_bytes)
        return RequestProgress::whole; // the server answers a bad or too large body itself
    return data.size() >= head.size() + length ? RequestProgress::whole : RequestProgress::partial;
}

// Members are initialised in the order the class declares them, not the order written here. The
// thread enters run() at once, so whatever run() uses must be declared before thread_.
ConnectionGate::ConnectionGate(GateLimits limits, std::size_t workers, Serve serve)
    : limits_(limits), serve_(std::move(serve)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workers_(std::make_unique<httplib::ThreadPool>(workers)), thread_([this] { run(); })
{
}

ConnectionGate::~ConnectionGate()
{
    // The thread polls wake_fd_, so it must have been joined before the descriptor is closed.
    stop();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

// Takes over fd: it is either queued for the gate's thread or closed here. The value -1 marks it
// as queued.
void ConnectionGate::admit(int fd)
{
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // The eventfd adds up its writes, so several admissions may cause a single wake-up; take_new
    // therefore empties the whole list.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void ConnectionGate::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    // With no connection waiting, poll has no timeout, and only this write ends it.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    // The gate's thread is what hands jobs to the pool, so it must end before the pool does. The
    // jobs in turn use mutex_ and active_, so the pool must end before those members go.
    if (thread_.joinable())
        thread_.join();
    if (workers_) {
        workers_->shutdown(); // the requests being served end first
        workers_.reset();
    }
}

void ConnectionGate::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        // Entry 0 is the wake-up descriptor and entry i + 1 belongs to waiting_[i]. The list is
        // rebuilt each round because connections come and go.
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const Waiting &w : waiting_)
            fds.push_back(pollfd{w.fd, POLLIN, 0});
        const int n = poll(fds.data(), fds.size(), poll_timeout_ms());
        if (n < 0 && errno != EINTR)
            break;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        // From the newest down, so that the indices of those still to look at hold.
        for (std::size_t i = waiting_.size(); i-- > 0;)
            if (fds[i + 1].revents != 0)
                read_from(i);
        // Deadlines are checked after reading, so a request completed in this round is handed over
        // even if its time has just run out.
        const auto now = Clock::now();
        for (std::size_t i = waiting_.size(); i-- > 0;)
            if (waiting_[i].deadline <= now)
                drop(i, true);
        // New connections come last: take_new appends to waiting_ and may drop from it, which
        // would break its pairing with fds.
        if (fds[0].revents != 0) {
            // Reading sets the counter back to 0; otherwise poll would return at once in every
            // later round.
            std::uint64_t count;
            (void)!::read(wake_fd_, &count, sizeof count);
            take_new();
        }
    }
    for (std::size_t i = waiting_.size(); i-- > 0;)
        drop(i, false);
    std::lock_guard lock(mutex_);
    for (int fd : incoming_)
        ::close(fd);
    incoming_.clear();
}

int ConnectionGate::poll_timeout_ms() const
{
    if (waiting_.empty())
        return -1;
    const auto next =
        std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting &a, const Waiting &b) {
            return a.deadline < b.deadline;
        })->deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    // The cast cuts off fractions, so one is added to avoid waking just before the deadline: 2.7
    // ms left becomes 3. A deadline long past gives 0, and a wait beyond a minute is split over
    // several rounds.
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60'000));
}

void ConnectionGate::take_new()
{
    std::vector<int> fresh;
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short, and it must be released before the loop because active_of
        // takes it again.
        fresh.swap(incoming_);
    }
    for (int fd : fresh) {
        // The one gate thread reads for all waiting connections, so no single recv may block it.
        set_blocking(fd, false);
        std::string client = client_of(fd);
        make_room_for(client);
        if (waiting_of(client) + active_of(client) >= limits_.per_client) {
            // every one of its connections is being served
            ::close(fd);
            continue;
        }
        // The deadline is fixed here and arriving bytes do not extend it, so sending slowly gains
        // no time.
        waiting_.push_back(
            Waiting{fd, std::move(client), Clock::now() + limits_.request_time, std::string()});
    }
}

// Gives way for one more connection of client: its own oldest waiting one when it has its
// share, the oldest of the client that holds the most when the gate is full.
void ConnectionGate::make_room_for(const std::string &client)
{
    // With a share of 4, three requests being served and one waiting, the waiting one gives way.
    // With four being served there is none to drop, and take_new refuses the newcomer.
    if (waiting_of(client) + active_of(client) >= limits_.per_client) {
        // Connections are appended and erased in order, so the first match is the oldest.
        auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting &w) { return w.client == client; });
        if (oldest != waiting_.end())
            drop(static_cast<std::size_t>(oldest - waiting_.begin()), false);
    }
    if (waiting_.size() < limits_.waiting)
        return;
    std::map<std::string, std::size_t> counts;
    for (const Waiting &w : waiting_)
        ++counts[w.client];
    // Only waiting connections are counted, not those being served. On a tie the first key in the
    // map's order is chosen.
    const auto most =
        std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
            return a.second < b.second;
        })->first;
    auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                               [&](const Waiting &w) { return w.client == most; });
    drop(static_cast<std::size_t>(oldest - waiting_.begin()), false);
}

void ConnectionGate::read_from(std::size_t index)
{
    Waiting &w = waiting_[index];
    // Caps what is stored per connection. Room stays above 0 because a partial request that fills
    // the limit is dropped below; a recv of 0 bytes would look like a closed connection.
    const std::size_t room = limits_.head_bytes + limits_.body_bytes - w.received.size();
    char buf[16384];
    const ssize_t n = recv(w.fd, buf, std::min(sizeof buf, room), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0)
        return drop(index, false); // the client went, or the connection failed
    w.received.append(buf, static_cast<std::size_t>(n));
    switch (request_progress(w.received, limits_.head_bytes, limits_.body_bytes)) {
    // Both hand_over and drop erase the element, so w is dangling afterwards and the function
    // returns straight away.
    case RequestProgress::whole:
        return hand_over(index);
    case RequestProgress::too_large:
        return drop(index, false);
    case RequestProgress::partial:
        // Reached when body_bytes is 0: with head_bytes 100, exactly 100 bytes without a blank
        // line are still partial, yet leave no room to read more.
        if (w.received.size() >= limits_.head_bytes + limits_.body_bytes)
            return drop(index, false);
        return;
    }
}

// Moves the connection from the gate to the pool. From here on the gate neither times nor closes
// fd; it belongs to serve_.
void ConnectionGate::hand_over(std::size_t index)
{
    Waiting w = std::move(waiting_[index]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    set_blocking(w.fd, true);
    {
        std::lock_guard lock(mutex_);
        // Counted before the job is queued, so that the job's own decrement cannot come first.
        ++active_[w.client];
    }
    workers_->enqueue([this, fd = w.fd, client = std::move(w.client),
                       received = std::move(w.received)]() mutable {
        // Called without the lock, as serving may take long and admit needs the same mutex.
        serve_(fd, std::move(received));
        std::lock_guard lock(mutex_);
        // Removing the entry at 0 keeps the map to clients being served, not every address ever
        // seen.
        if (--active_[client] == 0)
            active_.erase(client);
    });
}

void ConnectionGate::drop(std::size_t index, bool tell_late)
{
    Waiting &w = waiting_[index];
    if (tell_late) {
        // MSG_DONTWAIT keeps a full send buffer from stalling the gate's thread, and MSG_NOSIGNAL
        // prevents SIGPIPE when the client has gone. The size leaves out the closing NUL.
        static const char late[] = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                   "Content-Length: 0\r\n\r\n";
        (void)!send(w.fd, late, sizeof late - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(w.fd);
    // Later elements move down by one, which is why loops that may drop run from the end.
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::size_t ConnectionGate::waiting_of(const std::string &client) const
{
    // No lock is needed: waiting_ is used by the gate's thread alone.
    return static_cast<std::size_t>(std::count_if(
        waiting_.begin(), waiting_.end(), [&](const Waiting &w) { return w.client == client; }));
}

std::size_t ConnectionGate::active_of(const std::string &client)
{
    // The pool's threads change active_, so even a lookup needs the lock. Using find adds no entry
    // for an unknown client.
    std::lock_guard lock(mutex_);
    const auto it = active_.find(client);
    return it == active_.end() ? 0 : it->second;
}

} // namespace tobrin::web
