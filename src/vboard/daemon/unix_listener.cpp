// Listening Unix sockets of the board.
#include "unix_listener.h"

#include "base/descriptor_limit.h"
#include "base/unique_fd.h"

#include <chrono>
#include <cstdio>

namespace vboard
{

// Opens listening sockets and runs an accept loop on them. accept waits for one connection, hands
// it on and calls itself again; when descriptors run out it goes through accept_later, whose timer
// starts it again after 100 ms. Both handlers check a weak_ptr to alive_ before they touch a
// member, because asio can run them after the listener is gone.
UnixAcceptor listen_unix(asio::io_context &io, const std::string &path)
{
    asio::local::stream_protocol::endpoint ep(path);
    UnixAcceptor acceptor(io);
    acceptor.open(ep.protocol());
    tobrin::base::set_close_on_exec(acceptor.native_handle());
    acceptor.bind(ep);
    acceptor.listen();
    return acceptor;
}

UnixListener::UnixListener(asio::io_context &io, const std::string &path, std::string what,
                           Handler on_connection)
    : acceptor_(listen_unix(io, path)), accept_pause_(io), what_(std::move(what)),
      on_connection_(std::move(on_connection))
{
    accept();
}

UnixListener::~UnixListener()
{
    stop();
}

void UnixListener::stop()
{
    // The overload with an error code does not throw, which matters because the destructor comes
    // through here, also after an earlier stop.
    std::error_code ec;
    acceptor_.close(ec);
    accept_pause_.cancel();
}

void UnixListener::accept_later(const std::error_code &ec)
{
    if (!shortage_told_)
        std::fprintf(stderr,
                     "vboard: cannot accept a connection to %s now (%s); it waits until a "
                     "descriptor is free\n",
                     what_.c_str(), ec.message().c_str());
    shortage_told_ = true;
    std::weak_ptr<bool> alive = alive_;
    accept_pause_.expires_after(std::chrono::milliseconds(100));
    accept_pause_.async_wait([this, alive](const std::error_code &e) {
        if (!e && !alive.expired() && acceptor_.is_open())
            accept();
    });
}

void UnixListener::accept()
{
    std::weak_ptr<bool> alive = alive_;
    acceptor_.async_accept([this, alive](const std::error_code &ec, UnixSocket s) {
        if (alive.expired() || ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec && tobrin::base::is_descriptor_shortage(ec.value()))
            return accept_later(ec);
        if (!ec) {
            // A connection got through, so the next shortage is a new one and is told again.
            shortage_told_ = false;
            tobrin::base::set_close_on_exec(s.native_handle());
            on_connection_(std::move(s));
        }
        // Other accept errors come here too: nothing is handed on and the loop continues.
        accept();
    });
}

} // namespace vboard
