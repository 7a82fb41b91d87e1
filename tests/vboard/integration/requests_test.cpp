// Every request of the three devices' command tables through the shim to its model, and
// requests no device knows.
#include "tobrin/byteorder.h"
#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/panel.h"
#include "vboard_run.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

// Builds the probe's steps from the request name tables, runs them on a board with the virtual
// clock, and compares the trace with the table entries that produced the steps. The comparison
// goes by position, so an entry has to add exactly one ioctl step and the steps have to keep the
// order in which the entries are checked later. The probe's printed lines serve for values the
// trace loops do not look at, such as the switch and key words and the errno text. The trace
// belongs to the latest run, so it is read after run() has returned.
TEST_F(VboardRun, EveryPanelRequestReachesThePanel)
{
    std::vector<std::string> steps{"open:lcd"};
    std::vector<std::string> sent; // the bytes each write-direction request carried
    for (const auto &r : PANEL_REQUEST_NAMES) {
        std::uint32_t size = tobrin_ioc_size(r.req);
        std::vector<std::uint8_t> in(size);
        // The bytes run 1, 8, 15 and so on, so a lost or shifted byte changes the hex compared
        // below. The cast wraps at 256: i = 37 gives 260, stored as 4.
        for (std::uint32_t i = 0; i < size; ++i)
            in[i] = static_cast<std::uint8_t>(i * 7 + 1);
        if (r.req == LCD_PUT_TEXT) { // a proper text record: "hi" and its length
            std::fill(in.begin(), in.end(), 0);
            in[0] = 'h';
            in[1] = 'i';
            tobrin_put_le16(in.data() + LCD_TEXT_OFF_LENGTH, 2);
        }
        if (r.req == SEVENSEG_SET) {
            std::fill(in.begin(), in.end(), 0);
            in[SEVENSEG_OFF_ONE] = 1;
            in[SEVENSEG_OFF_MASK] = 15;
            // Little-endian, so 0x3210 lies in the record as 10 32 00 00.
            tobrin_put_le32(in.data() + SEVENSEG_OFF_VALUE, 0x3210);
        }
        if (tobrin_ioc_dir(r.req) == TOBRIN_IOC_NONE)
            steps.push_back(std::string("ioctlarg:lcd:") + r.name + ":0");
        else if (tobrin_ioc_dir(r.req) & TOBRIN_IOC_WRITE)
            steps.push_back(std::string("ioctl:lcd:") + r.name + ":" + hex(in));
        else
            steps.push_back(std::string("ioctl:lcd:") + r.name);
        // Requests without a write direction add an empty string, which keeps sent[i] in step with
        // ioctls[i].
        sent.push_back(tobrin_ioc_dir(r.req) & TOBRIN_IOC_WRITE ? hex(in) : "");
    }
    steps.push_back("close:lcd");
    // Three keys waiting: the take, the wait and the peek each find one.
    auto r =
        run({"--clock", "virtual", "--dip", "0xa5", "--key", "0:3", "--key", "0:4", "--key", "0:5"},
            steps);
    ASSERT_EQ(r.status, 0) << r.err;

    auto ioctls = trace().of("lcd", "ioctl");
    ASSERT_EQ(ioctls.size(), std::size(PANEL_REQUEST_NAMES));
    for (std::size_t i = 0; i < ioctls.size(); ++i) {
        const auto &entry = PANEL_REQUEST_NAMES[i];
        const auto &line = ioctls[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(line["req"], request_hex(entry.req));
        EXPECT_EQ(line["name"], entry.name);
        EXPECT_EQ(line["ret"], 0);
        std::uint32_t dir = tobrin_ioc_dir(entry.req);
        // These requests were sent as ioctlarg steps with argument 0, and that same number has to
        // arrive.
        if (dir == TOBRIN_IOC_NONE) {
            EXPECT_EQ(line["arg"], 0);
        }
        if (dir & TOBRIN_IOC_WRITE) {
            EXPECT_EQ(line["in"], sent[i]);
        }
        if (dir & TOBRIN_IOC_READ) {
            // The trace writes two hex digits a byte, so a request of 2 bytes must show 4
            // characters.
            EXPECT_EQ(line["out"].get<std::string>().size(), 2 * tobrin_ioc_size(entry.req));
        }
    }
    auto out = lines_of(r.out);
    // Bytes are printed in memory order: the switch value 0xa5 is the first byte of the word,
    // hence a500.
    EXPECT_NE(std::find(out.begin(), out.end(), "ioctl lcd " + request_hex(DIPSW_READ) + " 0 a500"),
              out.end())
        << r.out;
    // The key code comes in the high byte of the key word.
    EXPECT_NE(
        std::find(out.begin(), out.end(), "ioctl lcd " + request_hex(KEYPAD_TAKE_KEY) + " 0 0003"),
        out.end())
        << r.out;
    EXPECT_NE(
        std::find(out.begin(), out.end(), "ioctl lcd " + request_hex(KEYPAD_WAIT_KEY) + " 0 0004"),
        out.end())
        << r.out;
}

TEST_F(VboardRun, EveryCameraAndCodecRequestReachesItsDevice)
{
    std::vector<std::string> steps{"open:cmos", "open:codec"};
    // The table's order, but the stop last, so that capture and status find a started camera.
    std::vector<TobrinRequestName> camera(std::begin(CAMERA_REQUEST_NAMES),
                                          std::end(CAMERA_REQUEST_NAMES));
    // The partition has to be the stable one: the check of cam[0] below relies on the other
    // entries keeping the table's order.
    std::stable_partition(camera.begin(), camera.end(),
                          [](const TobrinRequestName &r) { return r.req != CCM_STOP; });
    for (const auto &r : camera) {
        if (tobrin_ioc_dir(r.req) == TOBRIN_IOC_NONE)
            steps.push_back(std::string("ioctlarg:cmos:") + r.name + ":0");
        else
            steps.push_back(std::string("ioctl:cmos:") + r.name + ":0000000000007800");
    }
    for (const auto &r : CODEC_REQUEST_NAMES)
        steps.push_back(std::string("ioctlarg:codec:") + r.name + ":0");
    steps.push_back("close:cmos");
    steps.push_back("close:codec");
    auto r = run({"--clock", "virtual", "--camera-size", "160x120"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;

    auto t = trace();
    auto cam = t.of("cmos", "ioctl");
    ASSERT_EQ(cam.size(), std::size(CAMERA_REQUEST_NAMES));
    for (std::size_t i = 0; i < cam.size(); ++i) {
        SCOPED_TRACE(camera[i].name);
        EXPECT_EQ(cam[i]["req"], request_hex(camera[i].req));
        EXPECT_EQ(cam[i]["name"], camera[i].name);
        // A camera request may return more than 0 and still pass; the codec loop below insists on
        // exactly 0.
        EXPECT_GE(cam[i]["ret"].get<int>(), 0);
    }
    // CCM_START reports the configured size: width 160 (a0 00) and height 120 (78 00).
    EXPECT_EQ(cam[0]["out"].get<std::string>().substr(4, 8), "a0007800");
    auto codec = t.of("codec", "ioctl");
    ASSERT_EQ(codec.size(), std::size(CODEC_REQUEST_NAMES));
    for (std::size_t i = 0; i < codec.size(); ++i) {
        EXPECT_EQ(codec[i]["name"], CODEC_REQUEST_NAMES[i].name);
        EXPECT_EQ(codec[i]["ret"], 0);
    }
}

TEST_F(VboardRun, UnknownRequestsFailWithEnotty)
{
    auto r = run({"--clock", "virtual"},
                 {"open:lcd", "ioctlarg:lcd:0x00007899:0", "open:codec", "ioctl:codec:0x80047999"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    EXPECT_EQ(out[1], "ioctl lcd 0x00007899 -1 ENOTTY");
    // The argument buffer stays as it was (0xff) when the device refuses.
    EXPECT_EQ(out[3], "ioctl codec 0x80047999 -1 ENOTTY ffffffff");
}

} // namespace
