// What `vboard mirror` runs on its event loop: the listener for the board's mirror, one
// mirror at a time, decoded into the trace and the front panel's state.
#pragma once

#include "mirror_board.h"
#include "mirror_stream.h"
#include "panel_server.h"

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vboard::mirror
{

class MirrorListener
{
  public:
    // Where the panel's state goes after each change (a page, a scenario's expectations).
    using Publish = std::function<void(const panel_web::FrontPanelState &)>;
    // once: the loop ends when the first mirror does.
    MirrorListener(asio::io_context &io, asio::ip::tcp::acceptor acceptor, MirrorBoard &board,
                   Publish on_change, bool once);

  private:
    void accept();
    void begin(asio::ip::tcp::socket socket);
    void receive();
    void end(const std::string &why);
    void publish();

    asio::io_context &io_;
    asio::ip::tcp::acceptor acceptor_;
    MirrorBoard &board_;
    Publish publish_;
    bool once_;
    std::unique_ptr<asio::ip::tcp::socket> peer_;
    std::uint64_t generation_ = 0; // of peer_: a handler of a replaced mirror does nothing
    std::string peer_name_;
    MirrorReader reader_;
    std::uint64_t ops_at_start_ = 0;
    std::uint64_t drops_told_ = 0;
    std::array<std::uint8_t, 64 * 1024> buffer_{};
};

} // namespace vboard::mirror
