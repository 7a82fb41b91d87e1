// The three messages byte by byte, at the record's offsets.
#include "ccm_message.h"
#include "tobrin/camera.h"

#include <gtest/gtest.h>

// Most of the values differ from their neighbours, so a field at the wrong offset or with its
// bytes swapped shows up: 0x0140 goes out as 0x40, then 0x01.
TEST(CcmMessage, StartCarriesSizeOptionAndSettingLittleEndian)
{
    auto m = pcapp::make_start_message({0x0140, 0x00f0}, 0x5a, 0xa5);
    EXPECT_EQ(m[CCM_OFF_COMMAND], CCM_CMD_START);
    EXPECT_EQ(m[CCM_OFF_OPTION], 0x5a);
    EXPECT_EQ(m[CCM_OFF_WIDTH], 0x40);
    EXPECT_EQ(m[CCM_OFF_WIDTH + 1], 0x01);
    EXPECT_EQ(m[CCM_OFF_HEIGHT], 0xf0);
    EXPECT_EQ(m[CCM_OFF_HEIGHT + 1], 0x00);
    EXPECT_EQ(m[CCM_OFF_SETTING], 0xa5);
    EXPECT_EQ(m[CCM_OFF_STATUS], 0);
}

TEST(CcmMessage, CaptureIsNeitherStartNorStopAndRepeatsTheRecord)
{
    auto start = pcapp::make_start_message({160, 120}, 3, 120);
    auto capture = pcapp::make_capture_message({160, 120}, 3, 120);
    EXPECT_NE(capture[CCM_OFF_COMMAND], CCM_CMD_START);
    EXPECT_NE(capture[CCM_OFF_COMMAND], CCM_CMD_STOP);
    // The loop starts past byte 0, the command, the one byte in which the two messages may differ.
    for (size_t i = 1; i < CCM_CONTROL_SIZE; ++i)
        EXPECT_EQ(capture[i], start[i]) << "byte " << i;
}

TEST(CcmMessage, StopIsCommandOne)
{
    // A stop needs no size, option or setting.
    auto m = pcapp::make_stop_message();
    EXPECT_EQ(m[CCM_OFF_COMMAND], CCM_CMD_STOP);
}
