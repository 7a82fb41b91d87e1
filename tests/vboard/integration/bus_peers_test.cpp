// Broken bus peers: whatever a peer sends that breaks the protocol, the board drops it and
// serves the others.
#include "tobrin/devices.h"
#include "tobrin/panel.h"
#include "vboard_run.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

std::string frame_hex(const BusMessage &m)
{
    // The string holds the whole frame as it goes over the wire, so two of them can be joined into
    // one stream, as greet + frame_hex(ioctl) does below.
    return hex(bus_frame(m));
}

TEST_F(VboardRun, AMalformedBusPeerIsDroppedAndTheBoardGoesOn)
{
    BusMessage hello{};
    hello.type = BUS_HELLO;
    hello.value = BUS_VERSION;
    BusMessage old = hello;
    // Only the version differs from the good greeting, so nothing else in the frame can be the
    // reason for the drop.
    old.value = BUS_VERSION + 1;
    BusMessage unknown{};
    unknown.type = 0x55;
    BusMessage open_first{};
    open_first.type = BUS_OPEN;
    open_first.dev = tobrin_device(DeviceId::panel).bus;
    std::string greet = frame_hex(hello);
    // A greeting followed by an ioctl without an open device.
    BusMessage ioctl{};
    ioctl.type = BUS_IOCTL;
    ioctl.request = DIPSW_READ;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"length out of range", "01000000"},
        {"huge length", "ffffff7f"},
        {"unknown type", frame_hex(unknown)},
        {"no greeting first", frame_hex(open_first)},
        {"wrong version", frame_hex(old)},
        {"request before open", greet + frame_hex(ioctl)},
        {"data length disagrees", "180000000100000000000000010000000000000000000000ffffff00"},
    };
    // The probe opens the panel before the garbage and reads the switches after it, so its own
    // connection has to outlive every dropped peer.
    std::vector<std::string> steps{"open:lcd"};
    for (const auto &c : cases)
        steps.push_back("garbage:" + c.bytes);
    steps.push_back("ioctl:lcd:DIPSW_READ");
    auto r = run({"--clock", "virtual", "--dip", "7"}, steps);
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    // One line for the open, one for each of the seven cases and one for the ioctl make nine; case
    // i is therefore at out[i + 1].
    ASSERT_EQ(out.size(), std::size(cases) + 2) << r.out;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i + 1], "garbage sent=1 closed=1") << cases[i].what;
    EXPECT_EQ(out.back(), "ioctl lcd 0x80027850 0 0700");
    std::size_t drops = 0;
    // rfind with position 0 matches only at the start of the line, so the words further along in
    // another message do not count.
    for (const auto &line : lines_of(r.err))
        drops += line.rfind("vboard: dropped a bus peer: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(drops, std::size(cases)) << r.err;
}

} // namespace
