// The board program on the virtual board for the end-to-end tests, and the texts its
// operator sees, byte for byte.
#pragma once

#include "hex.h"
#include "pc_stand_in.h"
#include "virtual_board.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vemotest
{

using testsupport::BackgroundBoard;
using testsupport::BoardResult;
using testsupport::capture_message;
using testsupport::hex;
using testsupport::Json;
using testsupport::message_bytes;
using testsupport::PcMessage;
using testsupport::PcStandIn;
using testsupport::start_message;
using testsupport::stop_message;

inline std::string host_line(const std::string &address)
{
    return "\nHostIP = " + address + "\n";
}
inline const std::string MENU =
    "Test Prog V1.0\n\n 0:LED/DIP_SW\n 1:CCM-(Image)\n 2:CODEC\n\nQuit Test '#'\nInput Test Num:";
inline const std::string QUIT = "\n\n\nQuit Test Prog\n";
inline const std::string ACK = "\nAny Key To Ret:";
inline const std::string CCM_MENU =
    "CCM Test....\n 1 : to LCD\n 2 : ETH to PC\n 3 : PC and LCD\nAny : Stop\n";
inline const std::string CCM_END = "\n\nEOF CCM Test\n";
inline const std::string START_PROMPT = "1   : Start\nAny : Stop\n";
inline std::string address_block(const std::string &address)
{
    return " connect IP :\n" + address + "\nSet up : \n a.PC App\n b.Connect Eth\n\n";
}
inline const std::string LCD_SCREEN = "Image to LCD...\n" + START_PROMPT;
inline const std::string LCD_SCREEN_END = "\n\nEOF CCM to LCD\n";
inline const std::string PC_SCREEN = "Image to PC...\n" + address_block("127.0.0.1") + START_PROMPT;
inline const std::string PC_SCREEN_END = "\n\nEOF CCM to PC\n";
inline const std::string BOTH_SCREEN =
    "Image to ...\n PC & LCD\n" + address_block("127.0.0.1") + START_PROMPT;
inline const std::string BOTH_SCREEN_END = "\n\nEOF CCM to \n    PC and LCD\n";
inline const std::string CODEC_MENU =
    "CODEC Test...\n\n 0:Quit\n 1:Record Start\n 2:Play Start\n 3:Record/Play\n     Stop\n";
inline const std::string CODEC_END = "\n\nEOF CODEC Test\n";
inline const std::string LED_TEXT =
    "LED/DIP_SW test\n\nThe 7SEG inc\n1111 per sec\n\nChange DIP_SW  \nand see the    \n"
    "change on the  \nHUHU LED\n\nAny Key to stop\n\n";
inline const std::string CONNECTED = "create socket...\nconnect to 127.0.0.1...OK\n";

// "Testing NAME" framed as the menu frames every test; body is the test's own output.
inline std::string menu_run(const std::string &name, const std::string &body)
{
    return "Testing " + name + body + ACK + MENU;
}

// The board program on the virtual board: vboard run options, vemo's arguments, the
// operator's input.
testsupport::BoardCommand
vemo_command(const std::vector<std::string> &board_options, const std::vector<std::string> &args,
             const std::string &input,
             std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});
BoardResult run_vemo(const std::vector<std::string> &board_options,
                     const std::vector<std::string> &args, const std::string &input,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds{30000});

// The path of the board program under test.
std::string vemo_path();

} // namespace vemotest
