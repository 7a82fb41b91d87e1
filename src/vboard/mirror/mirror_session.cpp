// One board's mirror after the other: a second one while a mirror runs is refused, a stream
// that breaks the protocol is dropped with the reason, and every mirror's end is told with
// what it carried and what the board dropped.
#include "mirror_session.h"

#include <cstdio>
#include <vector>

namespace vboard::mirror
{

MirrorListener::MirrorListener(asio::io_context &io, asio::ip::tcp::acceptor acceptor,
                               MirrorBoard &board, Publish on_change, bool once)
    : io_(io), acceptor_(std::move(acceptor)), board_(board), publish_(std::move(on_change)),
      once_(once)
{
    publish();
    accept();
}

void MirrorListener::accept()
{
    acceptor_.async_accept([this](const std::error_code &ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (!ec)
            begin(std::move(socket));
        accept();
    });
}

void MirrorListener::begin(asio::ip::tcp::socket socket)
{
    std::error_code ec;
    const auto from = socket.remote_endpoint(ec);
    const std::string name =
        ec ? "?" : from.address().to_string() + ":" + std::to_string(from.port());
    if (peer_ && once_) {
        std::fprintf(stderr,
                     "vboard: mirror: refused a second mirror from %s (one board at a time)\n",
                     name.c_str());
        return;
    }
    // A board that restarted comes anew while its old connection may never end (no FIN from a
    // board that lost power): the newest mirror is the live one.
    if (peer_)
        end("replaced by a new mirror from " + name);
    peer_ = std::make_unique<asio::ip::tcp::socket>(std::move(socket));
    ++generation_;
    peer_name_ = name;
    reader_ = MirrorReader{};
    ops_at_start_ = board_.operations();
    drops_told_ = 0;
    std::fprintf(stderr, "vboard: mirror: a board's mirror from %s\n", name.c_str());
    receive();
}

void MirrorListener::receive()
{
    peer_->async_read_some(asio::buffer(buffer_), [this, generation = generation_](
                                                      const std::error_code &ec, std::size_t n) {
        if (generation != generation_)
            return; // a mirror that was replaced
        if (ec)
            return end(ec == asio::error::eof ? "" : ec.message());
        std::vector<MirrorOp> ops;
        const std::string error =
            reader_.feed(std::span<const std::uint8_t>(buffer_.data(), n), ops);
        for (const MirrorOp &op : ops)
            board_.apply(op, reader_.whole_frames());
        if (!ops.empty())
            publish();
        if (reader_.dropped() > drops_told_) {
            drops_told_ = reader_.dropped();
            std::fprintf(stderr,
                         "vboard: mirror: the board dropped %llu operations so far (its buffer "
                         "was full: this PC took the mirror too slowly)\n",
                         static_cast<unsigned long long>(drops_told_));
        }
        if (!error.empty())
            return end("a malformed mirror (" + error + ")");
        receive();
    });
}

void MirrorListener::end(const std::string &why)
{
    board_.release_all();
    publish();
    const unsigned long long ops = board_.operations() - ops_at_start_;
    const unsigned long long dropped = reader_.dropped();
    if (why.empty())
        std::fprintf(stderr,
                     "vboard: mirror: the mirror from %s ended: %llu operations, %llu dropped\n",
                     peer_name_.c_str(), ops, dropped);
    else
        std::fprintf(stderr,
                     "vboard: mirror: dropped the mirror from %s: %s; %llu operations, %llu "
                     "dropped\n",
                     peer_name_.c_str(), why.c_str(), ops, dropped);
    std::error_code ec;
    peer_->close(ec);
    peer_.reset(); // a read still pending is cancelled, and its handler sees the generation
    if (once_) {
        acceptor_.close(ec);
        asio::post(io_, [this] { io_.stop(); });
    }
}

void MirrorListener::publish()
{
    if (publish_)
        publish_(board_.snapshot());
}

} // namespace vboard::mirror
