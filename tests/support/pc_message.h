// The 8-byte messages the PC App sends to the board, as the tests write and read them: a
// CcmControl record whose command byte says start (0), stop (1) or capture (any other).
// The tests keep their own coder so that they check the programs' coders, not share them.
#pragma once

#include "tobrin/camera.h"

#include <array>
#include <cstdint>
#include <vector>

namespace testsupport
{

struct PcMessage {
    std::uint8_t command = CCM_CMD_START;
    std::uint8_t option = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t setting = 0;
    std::uint8_t status = 0;

    bool is_capture() const { return command != CCM_CMD_START && command != CCM_CMD_STOP; }
    // The record's bytes, little-endian as on the board.
    std::array<std::uint8_t, CCM_CONTROL_SIZE> bytes() const;
    static PcMessage from_bytes(const std::array<std::uint8_t, CCM_CONTROL_SIZE> &bytes);
};

PcMessage start_message(std::uint8_t option = 0, std::uint8_t setting = 0);
// Any command but 0 and 1 asks for a frame; the board looks at nothing else.
PcMessage capture_message(std::uint8_t command = 2, std::uint8_t option = 0,
                          std::uint8_t setting = 0);
PcMessage stop_message();

// Messages one after another, as one piece of bytes.
std::vector<std::uint8_t> message_bytes(const std::vector<PcMessage> &messages);

} // namespace testsupport
