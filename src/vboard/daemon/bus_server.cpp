// Bus connections: framing, protocol checks and dispatch to the board.
#include "bus_server.h"

#include "bus_protocol.h"
#include "tobrin/devices.h"
#include "tobrin/ioctl_code.h"
#include "unix_listener.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace vboard
{

namespace
{

class Session;

} // namespace

struct BusServer::Sessions {
    std::set<std::shared_ptr<Session>> live;
};

namespace
{

class Session : public std::enable_shared_from_this<Session>
{
  public:
    Session(Board &board, asio::local::stream_protocol::socket socket,
            std::weak_ptr<BusServer::Sessions> sessions)
        : board_(board), socket_(std::move(socket)), sessions_(std::move(sessions)),
          id_(board.connect())
    {
    }

    void start() { read_more(); }

    // Ends the connection; the board releases its device.
    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        std::error_code ec;
        socket_.close(ec);
        board_.release(id_);
        if (auto s = sessions_.lock())
            s->live.erase(shared_from_this());
    }

  private:
    void drop(const std::string &why)
    {
        std::fprintf(stderr, "vboard: dropped a bus peer: %s\n", why.c_str());
        end();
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
            if (busy_)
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

    BoardReply replier()
    {
        busy_ = true;
        std::weak_ptr<Session> weak = weak_from_this();
        return [weak](std::int32_t ret, std::vector<std::uint8_t> data) {
            if (auto s = weak.lock())
                s->reply(ret, std::move(data));
        };
    }

    void reply(std::int32_t ret, std::vector<std::uint8_t> data)
    {
        busy_ = false;
        if (ended_)
            return;
        if (data.size() > BUS_MAX_DATA)
            return drop("reply too large");
        BusMessage m{};
        m.type = BUS_REPLY;
        m.ret = ret;
        m.data_len = static_cast<std::uint32_t>(data.size());
        // The header and the data go out together, the data from where the model put it.
        auto out = std::make_shared<std::pair<std::array<std::uint8_t, BUS_FRAME_HEADER_SIZE>,
                                              std::vector<std::uint8_t>>>();
        bus_encode_header(out->first.data(), &m);
        out->second = std::move(data);
        std::array<asio::const_buffer, 2> buffers{asio::buffer(out->first),
                                                  asio::buffer(out->second)};
        auto self = shared_from_this();
        asio::async_write(socket_, buffers,
                          [this, self, out](const std::error_code &ec, std::size_t) {
                              if (ec && !ended_)
                                  end();
                          });
    }

    void handle(const BusMessage &m, std::span<const std::uint8_t> data)
    {
        bool bad_pointer = (m.flags & BUS_FLAG_BAD_POINTER) != 0;
        if (!greeted_) {
            if (m.type != BUS_HELLO)
                return drop("the first message is not a greeting");
            if (m.value != BUS_VERSION)
                return drop("bus version " + std::to_string(m.value) + " (this board speaks " +
                            std::to_string(BUS_VERSION) + ")");
            greeted_ = true;
            return replier()(0, {});
        }
        bool open = board_.has_open_device(id_);
        switch (m.type) {
        case BUS_OPEN:
            if (open || opened_before_)
                return drop("a second open on one connection");
            opened_before_ = true;
            // Decoding let only known device numbers through.
            return board_.open(id_, tobrin_device_of_bus(m.dev)->id,
                               static_cast<std::uint32_t>(m.value), static_cast<int>(m.request),
                               replier());
        case BUS_SLEEP:
            return board_.sleep(id_, m.value, replier());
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
            return board_.close(id_, replier());
        case BUS_IOCTL: {
            std::uint32_t dir = tobrin_ioc_dir(m.request);
            std::uint32_t size = tobrin_ioc_size(m.request);
            std::uint32_t expected = (!bad_pointer && (dir & TOBRIN_IOC_WRITE)) ? size : 0;
            if (m.data_len != expected)
                return drop("ioctl 0x" + hex(m.request) + " carries " + std::to_string(m.data_len) +
                            " bytes, its encoding says " + std::to_string(expected));
            return board_.ioctl(id_, m.request, m.value, bad_pointer, data, replier());
        }
        case BUS_READ:
            if (m.value > BUS_MAX_DATA)
                return drop("read of " + std::to_string(m.value) + " bytes");
            return board_.read(id_, static_cast<std::uint32_t>(m.value), bad_pointer, replier());
        default:
            return board_.write(id_, data, bad_pointer, replier());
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
    ClientId id_;
    static constexpr std::size_t READ_CHUNK = 4096;
    std::vector<std::uint8_t> in_;
    std::size_t have_ = 0;
    bool greeted_ = false;
    bool opened_before_ = false;
    bool busy_ = false;
    bool ended_ = false;
};

} // namespace

BusServer::BusServer(Board &board, const std::string &path)
    : board_(board), sessions_(std::make_shared<Sessions>()),
      listener_(board.io_context(), path, "the bus", [this](UnixSocket s) { serve(std::move(s)); })
{
}

BusServer::~BusServer()
{
    stop();
}

void BusServer::serve(UnixSocket s)
{
    auto session = std::make_shared<Session>(board_, std::move(s), sessions_);
    sessions_->live.insert(session);
    session->start();
}

void BusServer::stop()
{
    listener_.stop();
    auto live = sessions_->live;
    for (auto &s : live)
        s->end();
    sessions_->live.clear();
}

} // namespace vboard
