// Bus connections: framing, protocol checks and dispatch to the board.
#include "bus_server.h"

#include "bus_protocol.h"
#include "tobrin/devices.h"
#include "tobrin/ioctl_code.h"
#include "unix_listener.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <sys/uio.h>

namespace vboard
{

namespace
{

// Accepts bus connections on a Unix socket and turns their framed messages into device operations
// on the board. An accepted socket gets a Session, which collects bytes in a buffer, cuts whole
// messages out of it, checks them against the protocol and passes them to the board with a
// callback that writes the reply. One request may be outstanding per connection, and a breach of
// the protocol ends the connection instead of returning an error. Everything runs on the board's
// loop, so nothing is locked, and the board must outlive the server.
class Session;

} // namespace

// The live connections, and the answers page they share: the page belongs to the one
// program that holds every open device (its owner), and is brought up to date around each
// of its requests.
struct BusServer::Sessions final : AnswersPage::Connections {
    Sessions(Board &b, AnswersPage &p) : board(b), page(p) {}

    std::set<std::shared_ptr<Session>> live;
    Board &board;
    AnswersPage &page;
    pid_t events_for = 0; // the program whose next request board events wait for

    std::optional<ClientId> client_of(std::uint32_t token) const override;
    // The process that holds every open device, or 0 (none, or several).
    pid_t owner() const;
    // Whether pid runs on its own: answers ahead, and no request of its own waits.
    bool runs_ahead(pid_t pid) const;
    // Before a request of pid's is served: what it posted, then the events that waited.
    void catch_up(pid_t pid);
    void publish() { page.publish(owner()); }
    bool hold_events();
};

namespace
{

class Session final : public std::enable_shared_from_this<Session>, public ReplySink
{
  public:
    Session(Board &board, asio::local::stream_protocol::socket socket,
            std::weak_ptr<BusServer::Sessions> sessions, const BusMemory &memory,
            const AnswersPage &page)
        : board_(board), socket_(std::move(socket)), sessions_(std::move(sessions)),
          memory_(memory), page_(page), id_(board.connect())
    {
        // Room for the largest reply, so that it goes out in one piece.
        std::error_code ec;
        socket_.set_option(asio::socket_base::send_buffer_size(LARGEST_MESSAGE), ec);
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0)
            pid_ = peer.pid;
    }

    pid_t pid() const { return pid_; }
    ClientId id() const { return id_; }
    std::uint32_t token() const { return static_cast<std::uint32_t>(id_); }
    bool took_answers() const { return took_answers_; }
    // A request of this connection is served and its reply not yet sent.
    bool serving() const { return busy_; }

    void start() { read_more(); }

    // Ends the connection; the board releases its device.
    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        std::error_code ec;
        socket_.close(ec);
        auto s = sessions_.lock();
        if (s)
            s->page.take_posted(*s); // what was posted comes before the device is released
        board_.release(id_);
        if (s) {
            s->live.erase(shared_from_this());
            if (board_.events_held() && s->owner() != s->events_for)
                board_.apply_held_events(); // the program they waited for has gone
            s->publish();
        }
    }

    // The answer to the request being served: sent at once, from where the board has it,
    // or placed in the memory file when the request took that.
    void reply(std::int32_t ret, std::span<const std::uint8_t> data) override
    {
        if (ended_)
            return;
        if (data.size() > BUS_MAX_DATA)
            return drop("reply too large");
        BusMessage m{};
        m.type = BUS_REPLY;
        m.ret = ret;
        int pass_fds[2] = {-1, -1};
        if (asked_.type == BUS_READ && asked_.memory && gave_memory_ && memory_.holds(data)) {
            m.flags = BUS_FLAG_MEMORY;
            m.value = memory_.offset_of(data);
            data = {};
        } else if (asked_.type == BUS_OPEN && ret >= 0) {
            open_reply(m, pass_fds);
        }
        // The page tells what the program may answer itself from now on.
        if (auto s = sessions_.lock())
            s->publish();
        m.data_len = static_cast<std::uint32_t>(data.size());
        bus_encode_header(header_.data(), &m);
        send(data, pass_fds);
    }

  private:
    static constexpr std::size_t LARGEST_MESSAGE = BUS_FRAME_HEADER_SIZE + BUS_MAX_DATA;
    // Room for the bus messages that come in one read: an LCD picture and more.
    static constexpr std::size_t READ_CHUNK = 16 * 1024;

    // An open's reply passes the memory file (a camera's) and the answers page, as asked.
    void open_reply(BusMessage &m, int pass_fds[2])
    {
        int n = 0;
        if (asked_.memory && memory_.valid() && asked_.dev == DeviceId::camera) {
            m.flags |= BUS_FLAG_MEMORY;
            pass_fds[n++] = memory_.fd();
            gave_memory_ = true;
        }
        if (asked_.answers && page_.valid()) {
            m.flags |= BUS_FLAG_ANSWERS;
            m.value = token();
            pass_fds[n++] = page_.fd();
            took_answers_ = true;
        }
    }

    void drop(const std::string &why)
    {
        std::fprintf(stderr, "vboard: dropped a bus peer: %s\n", why.c_str());
        end();
    }

    // The header and the data in one system call, with the memory file's descriptor when
    // one goes along. The socket has room for a whole reply, so it takes it at once; what
    // it does not take goes out when it can.
    void send(std::span<const std::uint8_t> data, const int pass_fds[2])
    {
        iovec iov[2] = {{header_.data(), header_.size()},
                        {const_cast<std::uint8_t *>(data.data()), data.size()}};
        msghdr mh{};
        mh.msg_iov = iov;
        mh.msg_iovlen = data.empty() ? 1 : 2;
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        const std::size_t fds = pass_fds[0] < 0 ? 0 : pass_fds[1] < 0 ? 1 : 2;
        const int pass_fd = pass_fds[0];
        if (fds > 0) {
            mh.msg_control = control;
            mh.msg_controllen = CMSG_SPACE(fds * sizeof(int));
            cmsghdr *c = CMSG_FIRSTHDR(&mh);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(fds * sizeof(int));
            std::memcpy(CMSG_DATA(c), pass_fds, fds * sizeof(int));
        }
        const std::size_t total = header_.size() + data.size();
        ssize_t sent;
        do
            sent = ::sendmsg(socket_.native_handle(), &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return end(); // the program went away
        const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
        if (done == total) {
            busy_ = false;
            return;
        }
        if (done == 0 && pass_fd >= 0)
            return end(); // an empty socket that takes nothing: a broken connection
        send_later(data, done);
    }

    void send_later(std::span<const std::uint8_t> data, std::size_t done)
    {
        pending_.clear();
        if (done < header_.size())
            pending_.insert(pending_.end(), header_.begin() + static_cast<std::ptrdiff_t>(done),
                            header_.end());
        const std::size_t from = done > header_.size() ? done - header_.size() : 0;
        pending_.insert(pending_.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                        data.end());
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(pending_),
                          [this, self](const std::error_code &ec, std::size_t) {
                              if (ended_)
                                  return;
                              if (ec)
                                  return end();
                              busy_ = false;
                          });
    }

    // Reads what the peer sent into in_ and handles each whole message in it. Reading on
    // while a request waits lets a peer that goes away be noticed at once.
    void read_more()
    {
        if (in_.size() - have_ < READ_CHUNK)
            in_.resize(have_ + READ_CHUNK);
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(in_.data() + have_, in_.size() - have_),
                                [this, self](const std::error_code &ec, std::size_t n) {
                                    if (ended_)
                                        return;
                                    if (ec)
                                        return end(); // the program closed it or ended
                                    have_ += n;
                                    take_messages();
                                    if (!ended_)
                                        read_more();
                                });
    }

    void take_messages()
    {
        std::size_t at = 0;
        while (!ended_ && have_ - at >= BUS_PREFIX_SIZE) {
            long len = bus_decode_prefix(in_.data() + at);
            if (len < 0)
                return drop(bus_error_text(static_cast<int>(len)));
            std::size_t whole = BUS_PREFIX_SIZE + static_cast<std::size_t>(len);
            if (have_ - at < whole)
                break;
            const std::uint8_t *body = in_.data() + at + BUS_PREFIX_SIZE;
            BusMessage m;
            int r = bus_decode(body, static_cast<std::uint32_t>(len), &m);
            if (r != 0)
                return drop(bus_error_text(r));
            if (busy_ && m.type != BUS_POST)
                return drop("a request came before the previous one was answered");
            handle(m, std::span<const std::uint8_t>(body + BUS_HEADER_SIZE, m.data_len));
            at += whole;
        }
        if (ended_)
            return;
        // Keep the start of an unfinished message; the buffer grows to hold a whole one.
        if (at > 0) {
            std::copy(in_.begin() + static_cast<std::ptrdiff_t>(at),
                      in_.begin() + static_cast<std::ptrdiff_t>(have_), in_.begin());
            have_ -= at;
        }
        if (have_ >= BUS_PREFIX_SIZE) {
            long len = bus_decode_prefix(in_.data());
            std::size_t whole = BUS_PREFIX_SIZE + static_cast<std::size_t>(len);
            if (in_.size() < whole + READ_CHUNK)
                in_.resize(whole + READ_CHUNK);
        }
    }

    void handle(const BusMessage &m, std::span<const std::uint8_t> data)
    {
        bool bad_pointer = (m.flags & BUS_FLAG_BAD_POINTER) != 0;
        if (m.type == BUS_POST)
            return take_post(m);
        busy_ = true;
        asked_ = Asked{m.type, (m.flags & BUS_FLAG_MEMORY) != 0, (m.flags & BUS_FLAG_ANSWERS) != 0,
                       asked_.dev};
        if (asked_.memory && m.type != BUS_OPEN && m.type != BUS_READ)
            return drop("the memory flag on a message that takes none");
        if (asked_.answers && m.type != BUS_OPEN)
            return drop("the answers flag on a message other than an open");
        if (auto s = sessions_.lock())
            s->catch_up(pid_);
        if (!greeted_) {
            if (m.type != BUS_HELLO)
                return drop("the first message is not a greeting");
            if (m.value != BUS_VERSION)
                return drop("bus version " + std::to_string(m.value) + " (this board speaks " +
                            std::to_string(BUS_VERSION) + ")");
            greeted_ = true;
            return reply(0, {});
        }
        bool open = board_.has_open_device(id_);
        switch (m.type) {
        case BUS_OPEN:
            if (open || opened_before_)
                return drop("a second open on one connection");
            opened_before_ = true;
            // Decoding let only known device numbers through.
            asked_.dev = tobrin_device_of_bus(m.dev)->id;
            return board_.open(id_, asked_.dev, static_cast<std::uint32_t>(m.value),
                               static_cast<int>(m.request), *this);
        case BUS_SLEEP:
            return board_.sleep(id_, m.value, *this);
        case BUS_CONNECT: {
            // Decoding let only the address's size through.
            std::array<std::uint8_t, BUS_INET_ADDRESS_SIZE> to{};
            board_.connect_link(InetAddress::from_bus(data)).to_bus(to);
            return reply(0, to);
        }
        case BUS_CLOSE:
        case BUS_IOCTL:
        case BUS_READ:
        case BUS_WRITE:
            break;
        default:
            return drop("unexpected message type " + std::to_string(m.type));
        }
        if (!open)
            return drop("a device request without an open device");
        switch (m.type) {
        case BUS_CLOSE:
            return board_.close(id_, *this);
        case BUS_IOCTL: {
            std::uint32_t dir = tobrin_ioc_dir(m.request);
            std::uint32_t size = tobrin_ioc_size(m.request);
            std::uint32_t expected = (!bad_pointer && (dir & TOBRIN_IOC_WRITE)) ? size : 0;
            if (m.data_len != expected)
                return drop("ioctl 0x" + hex(m.request) + " carries " + std::to_string(m.data_len) +
                            " bytes, its encoding says " + std::to_string(expected));
            return board_.ioctl(id_, m.request, m.value, bad_pointer, data, *this);
        }
        case BUS_READ:
            if (m.value > BUS_MAX_DATA)
                return drop("read of " + std::to_string(m.value) + " bytes");
            return board_.read(id_, static_cast<std::uint32_t>(m.value), bad_pointer, *this);
        default:
            return board_.write(id_, data, bad_pointer, *this);
        }
    }

    // Entries wait in the answers page's ring: the board applies them now.
    void take_post(const BusMessage &m)
    {
        if (!took_answers_ || m.flags != 0 || m.data_len != 0)
            return drop("a post on a connection without the answers page");
        if (auto s = sessions_.lock()) {
            s->page.take_posted(*s);
            s->publish();
        }
    }

    static std::string hex(std::uint32_t v)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", v);
        return buf;
    }

    Board &board_;
    asio::local::stream_protocol::socket socket_;
    std::weak_ptr<BusServer::Sessions> sessions_;
    const BusMemory &memory_;
    const AnswersPage &page_;
    ClientId id_;
    pid_t pid_ = 0; // the process at the other end
    std::vector<std::uint8_t> in_;
    std::size_t have_ = 0;
    // What the request being served asked for: its type, the memory flag, and the device
    // of the connection's open.
    struct Asked {
        std::uint8_t type = 0;
        bool memory = false;
        bool answers = false;
        DeviceId dev = DeviceId::panel;
    } asked_;
    std::array<std::uint8_t, BUS_FRAME_HEADER_SIZE> header_{};
    std::vector<std::uint8_t> pending_; // what the socket did not take at once
    bool greeted_ = false;
    bool opened_before_ = false;
    bool gave_memory_ = false;  // the program holds the memory file for this connection
    bool took_answers_ = false; // the program holds the answers page
    bool busy_ = false;         // a request is served and its reply not yet sent
    bool ended_ = false;
};

} // namespace

std::optional<ClientId> BusServer::Sessions::client_of(std::uint32_t token) const
{
    const pid_t program = page.poster();
    for (const auto &s : live)
        if (s->token() == token && s->pid() == program && s->took_answers() &&
            board.has_open_device(s->id()))
            return s->id();
    return std::nullopt;
}

pid_t BusServer::Sessions::owner() const
{
    pid_t found = 0;
    for (const auto &s : live) {
        if (!board.has_open_device(s->id()))
            continue;
        if (!s->took_answers() || s->pid() <= 0 || (found != 0 && s->pid() != found))
            return 0;
        found = s->pid();
    }
    return found;
}

bool BusServer::Sessions::runs_ahead(pid_t pid) const
{
    if (pid == 0)
        return false;
    for (const auto &s : live)
        if (s->pid() == pid && s->serving())
            return false;
    return true;
}

void BusServer::Sessions::catch_up(pid_t pid)
{
    page.take_posted(*this);
    if (board.events_held() && pid == events_for)
        board.apply_held_events();
}

// A board event comes: while the program answers requests itself, it waits for the
// program's next request, and the page's answers are taken back so that one comes soon.
bool BusServer::Sessions::hold_events()
{
    const pid_t program = page.owner();
    if (!runs_ahead(program))
        return false;
    events_for = program;
    page.revoke();
    return true;
}

BusServer::BusServer(Board &board, const std::string &path)
    : board_(board), memory_(board.camera().frame_memory_size()), page_(board, memory_),
      sessions_(std::make_shared<Sessions>(board, page_)),
      listener_(board.io_context(), path, "the bus", [this](UnixSocket s) { serve(std::move(s)); })
{
    if (memory_.valid()) {
        board_.share_camera_frames(memory_.bytes());
    }
    board_.set_event_hold([s = std::weak_ptr<Sessions>(sessions_)] {
        auto live = s.lock();
        return live && live->hold_events();
    });
}

BusServer::~BusServer()
{
    stop();
}

void BusServer::serve(UnixSocket s)
{
    auto session = std::make_shared<Session>(board_, std::move(s), sessions_, memory_, page_);
    sessions_->live.insert(session);
    session->start();
}

void BusServer::stop()
{
    board_.set_event_hold(nullptr);
    listener_.stop();
    auto live = sessions_->live;
    for (auto &s : live)
        s->end();
    sessions_->live.clear();
}

} // namespace vboard
