// Runs the board program on the virtual board for a test and reads back what it did: its
// console output, its exit status and the board's trace. Also a stand-in PC App: a TCP
// server on the stream port that the test drives message by message.
#pragma once

#include "process_runner.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vemotest
{

using Json = nlohmann::json;

// The texts the operator sees, byte for byte.
inline std::string host_line(const std::string &address)
{
    return "\nHostIP = " + address + "\n";
}
inline const std::string kMenu =
    "Test Prog V1.0\n\n 0:LED/DIP_SW\n 1:CCM-(Image)\n 2:CODEC\n\nQuit Test '#'\nInput Test Num:";
inline const std::string kQuit = "\n\n\nQuit Test Prog\n";
inline const std::string kAck = "\nAny Key To Ret:";
inline const std::string kCcmMenu =
    "CCM Test....\n 1 : to LCD\n 2 : ETH to PC\n 3 : PC and LCD\nAny : Stop\n";
inline const std::string kCcmEnd = "\n\nEOF CCM Test\n";
inline const std::string kStartPrompt = "1   : Start\nAny : Stop\n";
inline std::string address_block(const std::string &address)
{
    return " connect IP :\n" + address + "\nSet up : \n a.PC App\n b.Connect Eth\n\n";
}
inline const std::string kLcdScreen = "Image to LCD...\n" + kStartPrompt;
inline const std::string kLcdScreenEnd = "\n\nEOF CCM to LCD\n";
inline const std::string kPcScreen = "Image to PC...\n" + address_block("127.0.0.1") + kStartPrompt;
inline const std::string kPcScreenEnd = "\n\nEOF CCM to PC\n";
inline const std::string kBothScreen =
    "Image to ...\n PC & LCD\n" + address_block("127.0.0.1") + kStartPrompt;
inline const std::string kBothScreenEnd = "\n\nEOF CCM to \n    PC and LCD\n";
inline const std::string kCodecMenu =
    "CODEC Test...\n\n 0:Quit\n 1:Record Start\n 2:Play Start\n 3:Record/Play\n     Stop\n";
inline const std::string kCodecEnd = "\n\nEOF CODEC Test\n";
inline const std::string kLedText =
    "LED/DIP_SW test\n\nThe 7SEG inc\n1111 per sec\n\nChange DIP_SW  \nand see the    \n"
    "change on the  \nHUHU LED\n\nAny Key to stop\n\n";
inline const std::string kConnected = "create socket...\nconnect to 127.0.0.1...OK\n";

// "Testing NAME" framed as the menu frames every test; body is the test's own output.
inline std::string menu_run(const std::string &name, const std::string &body)
{
    return "Testing " + name + body + kAck + kMenu;
}

struct BoardRun {
    testsupport::RunResult result;
    std::vector<Json> trace;

    // The trace entries of one device, optionally only one operation ("ioctl", "read", ...).
    std::vector<Json> of(const std::string &dev, const std::string &op = "") const;
    // The names of a device's operations in order: "open", "CCM_START", "read", "close" ...
    std::vector<std::string> names(const std::string &dev) const;
    // The ioctl entries of one request name.
    std::vector<Json> requests(const std::string &dev, const std::string &name) const;
};

// Paths of the built programs, from the build.
std::string vboard_path();
std::string vemo_path();

// vboard run --clock virtual --trace T [board options] -- vemo [args], with input on
// standard input (closed after it).
BoardRun run_on_board(const std::vector<std::string> &board_options,
                      const std::vector<std::string> &args, const std::string &input,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});

// The same, started in the background for tests that act while it runs; finish() waits.
class BoardSession
{
  public:
    BoardSession(const std::vector<std::string> &board_options,
                 const std::vector<std::string> &args, const std::string &input);
    // The operator types more entries.
    void type(const std::string &text) { process_->write_stdin(text); }
    BoardRun finish(std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});

  private:
    testsupport::TempDir dir_;
    std::string trace_path_;
    std::optional<testsupport::BackgroundProcess> process_;
};

// A stand-in PC App listening on a loopback address and the stream port, one connection
// at a time.
class TestPc
{
  public:
    explicit TestPc(const char *address = "127.0.0.1");
    ~TestPc();
    TestPc(const TestPc &) = delete;
    TestPc &operator=(const TestPc &) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    // Waits for the board to connect.
    bool accept_board(std::chrono::milliseconds timeout = std::chrono::milliseconds{10000});
    // One 8-byte message: command, option, width, height, setting, status.
    static std::vector<uint8_t> message(uint8_t command, uint8_t option = 0, uint8_t setting = 0);
    bool send(const std::vector<uint8_t> &bytes);
    // Sends the bytes in pieces of the given sizes, pausing between them so that each goes
    // out as a segment of its own.
    bool send_split(const std::vector<uint8_t> &bytes, const std::vector<size_t> &pieces);
    // Receives exactly count bytes, or fewer when the board closes or the time is up.
    std::vector<uint8_t>
    receive(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds{10000});
    // Everything until the board closes the connection; nullopt when it never does.
    std::optional<std::vector<uint8_t>>
    receive_until_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds{15000});
    void close_connection();
    // Closes with a reset, as a PC App that crashes does.
    void reset_connection();

  private:
    int listen_fd_ = -1;
    int conn_fd_ = -1;
};

// Lower-case hex of bytes, as the trace writes them.
std::string hex(const std::vector<uint8_t> &bytes);

} // namespace vemotest
