// The 8-byte messages the PC App sends to a board: start, capture one frame, stop.
#pragma once

#include "options.h"

#include <array>
#include <cstdint>

namespace pcapp
{

using CcmMessage = std::array<uint8_t, 8>;

// The start message carries the frame size pcapp expects, with option and setting in
// bytes 1 and 6; a capture message repeats that record with a capture command.
CcmMessage make_start_message(FrameSize size, uint8_t option, uint8_t setting);
CcmMessage make_capture_message(FrameSize size, uint8_t option, uint8_t setting);
CcmMessage make_stop_message();

} // namespace pcapp
