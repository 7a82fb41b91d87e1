// Builds CcmControl records byte by byte in the board's little-endian layout.
#include "ccm_message.h"

#include "tobrin/byteorder.h"
#include "tobrin/camera.h"

namespace pcapp
{
namespace
{

// Any command other than start and stop asks for one frame.
constexpr uint8_t CAPTURE_COMMAND = 2;
static_assert(CAPTURE_COMMAND != CCM_CMD_START && CAPTURE_COMMAND != CCM_CMD_STOP);
static_assert(sizeof(CcmMessage) == CCM_CONTROL_SIZE);

CcmMessage make_record(uint8_t command, FrameSize size, uint8_t option, uint8_t setting)
{
    CcmMessage m{};
    m[CCM_OFF_COMMAND] = command;
    m[CCM_OFF_OPTION] = option;
    tobrin_put_le16(&m[CCM_OFF_WIDTH], size.width);
    tobrin_put_le16(&m[CCM_OFF_HEIGHT], size.height);
    m[CCM_OFF_SETTING] = setting;
    m[CCM_OFF_STATUS] = 0;
    return m;
}

} // namespace

CcmMessage make_start_message(FrameSize size, uint8_t option, uint8_t setting)
{
    return make_record(CCM_CMD_START, size, option, setting);
}

CcmMessage make_capture_message(FrameSize size, uint8_t option, uint8_t setting)
{
    return make_record(CAPTURE_COMMAND, size, option, setting);
}

CcmMessage make_stop_message()
{
    return make_record(CCM_CMD_STOP, FrameSize{0, 0}, 0, 0);
}

} // namespace pcapp
