// Writing and reading the PC App's messages.
#include "pc_message.h"

#include "tobrin/byteorder.h"

namespace testsupport
{

// Turns messages into fixed records of CCM_CONTROL_SIZE bytes and back. Writer and reader share
// the CCM_OFF_ offsets, so a field moved in one must move in the other. The start, capture and
// stop builders leave the fields they don't set at their defaults, and message_bytes joins records
// with nothing between them.
std::array<std::uint8_t, CCM_CONTROL_SIZE> PcMessage::bytes() const
{
    // Zero-filled first, so a byte that no field covers goes out as 0.
    std::array<std::uint8_t, CCM_CONTROL_SIZE> b{};
    b[CCM_OFF_COMMAND] = command;
    b[CCM_OFF_OPTION] = option;
    tobrin_put_le16(b.data() + CCM_OFF_WIDTH, width);
    tobrin_put_le16(b.data() + CCM_OFF_HEIGHT, height);
    b[CCM_OFF_SETTING] = setting;
    b[CCM_OFF_STATUS] = status;
    return b;
}

PcMessage PcMessage::from_bytes(const std::array<std::uint8_t, CCM_CONTROL_SIZE> &b)
{
    PcMessage m;
    m.command = b[CCM_OFF_COMMAND];
    m.option = b[CCM_OFF_OPTION];
    m.width = tobrin_get_le16(b.data() + CCM_OFF_WIDTH);
    m.height = tobrin_get_le16(b.data() + CCM_OFF_HEIGHT);
    m.setting = b[CCM_OFF_SETTING];
    m.status = b[CCM_OFF_STATUS];
    return m;
}

PcMessage start_message(std::uint8_t option, std::uint8_t setting)
{
    PcMessage m;
    m.command = CCM_CMD_START;
    m.option = option;
    m.setting = setting;
    return m;
}

// The command is taken as given: with CCM_CMD_START or CCM_CMD_STOP, is_capture() is false for the
// result.
PcMessage capture_message(std::uint8_t command, std::uint8_t option, std::uint8_t setting)
{
    PcMessage m;
    m.command = command;
    m.option = option;
    m.setting = setting;
    return m;
}

PcMessage stop_message()
{
    PcMessage m;
    m.command = CCM_CMD_STOP;
    return m;
}

std::vector<std::uint8_t> message_bytes(const std::vector<PcMessage> &messages)
{
    std::vector<std::uint8_t> all;
    for (const auto &m : messages) {
        const auto b = m.bytes();
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

} // namespace testsupport
