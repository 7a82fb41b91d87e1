// The control socket: one request line, one answer line, per connection.
#include "control_server.h"

#include "base/unsigned_number.h"
#include "unix_listener.h"

#include <cstdio>

namespace vboard
{

namespace
{

// The limit counts the newline too, so a request has at most 255 characters before it.
constexpr std::size_t MAX_LINE = 256;
constexpr auto LINE_TIMEOUT = std::chrono::seconds(5);

// Lives only through the shared pointers its pending handlers hold, so it must be made with
// make_shared, and each asynchronous step must capture self. It is freed once the last handler is
// done.
struct ControlSession : std::enable_shared_from_this<ControlSession> {
    ControlSession(Board &b, asio::local::stream_protocol::socket s)
        : board(b), socket(std::move(s)), deadline(b.io_context())
    {
    }

    void start()
    {
        auto self = shared_from_this();
        // A client that never finishes its line is hung up on.
        deadline.expires_after(LINE_TIMEOUT);
        // Cancelling the timer also runs this handler, but with an error set; the socket then
        // stays open for the answer.
        deadline.async_wait([self](const std::error_code &ec) {
            if (!ec) {
                std::error_code ignored;
                self->socket.close(ignored);
            }
        });
        asio::async_read_until(
            socket, asio::dynamic_buffer(line, MAX_LINE), '\n',
            [this, self](const std::error_code &ec, std::size_t n) {
                deadline.cancel();
                // The timeout closes the socket, which ends a waiting read with operation_aborted.
                // A read that had already finished can still arrive here afterwards, hence the
                // second test. Either way nobody is left to answer.
                if (ec == asio::error::operation_aborted || !socket.is_open())
                    return;
                if (ec)
                    return answer("error: the request is not one line of at most 256 bytes\n");
                // n counts up to and including the newline: "dip 3\n" gives n = 6 and the text
                // "dip 3". Bytes after the newline are ignored.
                std::string_view text(line.data(), n - 1);
                auto parsed = parse_control_command(text);
                if (!parsed)
                    return answer("error: " + parsed.message() + "\n");
                if (parsed->kind == ControlCommand::press)
                    board.press_key(parsed->value);
                else
                    board.set_dip(parsed->value);
                answer("ok\n");
            });
    }

    void answer(std::string text)
    {
        auto self = shared_from_this();
        // async_write only refers to the bytes, so the text has to stay in a member until the
        // write ends.
        reply = std::move(text);
        asio::async_write(socket, asio::buffer(reply),
                          [self](const std::error_code &, std::size_t) {
                              std::error_code ec;
                              self->socket.close(ec);
                          });
    }

    Board &board;
    asio::local::stream_protocol::socket socket;
    asio::steady_timer deadline;
    std::string line;
    std::string reply;
};

} // namespace

tobrin::base::Result<ControlCommand> parse_control_command(std::string_view line)
{
    using tobrin::base::Error;
    using tobrin::base::parse_unsigned;
    using tobrin::base::Radix;
    // Splits at the first space only; further spaces stay in the argument. Without a space the
    // whole line is the word.
    auto space = line.find(' ');
    std::string_view word = line.substr(0, space);
    std::string_view arg =
        space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    ControlCommand c;
    if (word == "press") {
        c.kind = ControlCommand::press;
        // Both "press" and "press " end up here and get the default key.
        if (arg.empty())
            c.value = Panel::DEFAULT_KEY_CODE;
        else if (auto v = parse_unsigned(arg, Panel::MAX_KEY_CODE, Radix::decimal_or_hex))
            c.value = static_cast<std::uint8_t>(*v);
        else
            return Error{"key code '" + std::string(arg) + "' is not a number from 0 to " +
                         std::to_string(Panel::MAX_KEY_CODE)};
    } else if (word == "dip") {
        c.kind = ControlCommand::dip;
        // There is no default here: a missing argument is parsed as empty text. The limit of 255
        // lets the value fit the byte it is cast to.
        auto v = parse_unsigned(arg, 255, Radix::decimal_or_hex);
        if (!v)
            return Error{"DIP value '" + std::string(arg) + "' is not a number from 0 to 255"};
        c.value = static_cast<std::uint8_t>(*v);
    } else {
        return Error{"unknown request '" + std::string(word) + "' (press or dip)"};
    }
    return c;
}

// Writes the line that parse_control_command reads, plus the newline the server waits for: dip
// with value 5 becomes "dip 5\n". The value is always written out, in decimal.
std::string format_control_command(const ControlCommand &command)
{
    return std::string(command.kind == ControlCommand::press ? "press " : "dip ") +
           std::to_string(command.value) + "\n";
}

ControlServer::ControlServer(Board &board, const std::string &path)
    : board_(board),
      listener_(board.io_context(), path, "the control socket", [this](UnixSocket s) {
          // This pointer is gone after the statement; the handlers that start() sets up keep the
          // session alive.
          std::make_shared<ControlSession>(board_, std::move(s))->start();
      })
{
}

} // namespace vboard
