// Camera frames through the shim: reads in pieces, a failed read, the status list, a
// picture file as the source, and a key that comes after some frames.
#include "tobrin/panel.h"
#include "vboard_run.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace vboardtest;

TEST_F(VboardRun, CameraFrameReadInChunksGivesTheWholeFrame)
{
    struct Case {
        const char *chunk;
        int reads;
    } cases[] = {{nullptr, 1}, {"1000", 5}, {"3000", 2}, {"4999", 2}};
    std::string first_hash;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chunk ? c.chunk : "no chunk");
        std::vector<std::string> options{"--clock", "virtual",      "--camera-size",
                                         "100x50",  "--camera-fps", "0"};
        if (c.chunk) {
            options.push_back("--read-chunk");
            options.push_back(c.chunk);
        }
        std::vector<std::string> out;
        ASSERT_NO_FATAL_FAILURE(run_lines(options,
                                          {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800",
                                           "status:cmos:100", "frame:cmos:5000"},
                                          4u, out));
        EXPECT_EQ(out[2].substr(0, 24), "status cmos polls=1 read") << out[2];
        std::string prefix =
            "frame cmos 5000 reads=" + std::to_string(c.reads) + " failures=0 hash=";
        ASSERT_EQ(out[3].substr(0, prefix.size()), prefix);
        std::string hash = out[3].substr(prefix.size());
        if (first_hash.empty())
            first_hash = hash;
        EXPECT_EQ(hash, first_hash) << "the pieces did not land in order";
        auto reads = trace().of("cmos", "read");
        ASSERT_EQ(reads.size(), static_cast<std::size_t>(c.reads));
        EXPECT_EQ(reads[0]["count"], 5000);
        // What the program got is the frame the camera made, byte for byte.
        auto status = trace().of("cmos", "ioctl").back();
        EXPECT_EQ(status["name"], "CCM_GET_STATUS");
        EXPECT_EQ(status.value("hash", ""), hash);
    }
}

// The reads of the 5000 bytes go 2000, failure, 2000, 1000. The rule lets one read pass (after=1)
// and fails one (times=1), and the failed read counts among the four. It moves nothing forward, so
// the read after it asks for 3000 again.
TEST_F(VboardRun, AFailedReadIsFollowedByOneThatAsksForTheSameRemainder)
{
    auto r = run({"--clock", "virtual", "--camera-size", "100x50", "--camera-fps", "0",
                  "--read-chunk", "2000", "--fault", "cmos:read:after=1:times=1"},
                 {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:100",
                  "frame:cmos:5000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame cmos 5000 reads=4 failures=1 "), std::string::npos) << r.out;
    auto reads = trace().of("cmos", "read");
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0]["ret"], 2000);
    EXPECT_EQ(reads[1]["ret"], -1);
    EXPECT_EQ(reads[1]["errno"], "EIO");
    EXPECT_EQ(reads[1]["count"], 3000);
    EXPECT_EQ(reads[2]["count"], 3000);
    EXPECT_EQ(reads[2]["ret"], 2000);
}

TEST_F(VboardRun, CameraStatusListDecidesWhenFramesAreReady)
{
    std::vector<std::string> out;
    ASSERT_NO_FATAL_FAILURE(
        run_lines({"--clock", "virtual", "--camera-size", "10x10", "--camera-status", "1,3,2"},
                  {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:10",
                   "frame:cmos:100", "status:cmos:10"},
                  5u, out));
    EXPECT_EQ(out[2], "status cmos polls=3 ready=1 10x10");
    EXPECT_EQ(out[4], "status cmos polls=3 ready=1 10x10");
    std::vector<int> statuses;
    for (const auto &j : trace().of("cmos", "ioctl"))
        if (j["name"] == "CCM_GET_STATUS")
            statuses.push_back(std::stoi(j["out"].get<std::string>().substr(14, 2), nullptr, 16));
    EXPECT_EQ(statuses, (std::vector<int>{1, 3, 2, 1, 3, 2}));
}

TEST_F(VboardRun, CameraSourceFileGivesItsPixels)
{
    // A picture of exactly the camera size is handed out byte for byte.
    std::vector<std::uint8_t> pixels(40 * 30);
    // The product alone would repeat every 256 bytes. The shifted term breaks that: pixel 0 is 0,
    // while pixel 256 is 32 (3328 ^ 32, low byte), so misplaced rows change the hash.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 3));
    std::string pgm = files_.file("picture.pgm");
    {
        // The inner block closes the stream, which writes out its buffer before the board opens
        // the picture.
        std::ofstream f(pgm, std::ios::binary);
        f << "P5\n40 30\n255\n";
        f.write(reinterpret_cast<const char *>(pixels.data()),
                static_cast<std::streamsize>(pixels.size()));
    }
    auto r = run({"--clock", "virtual", "--camera-size", "40x30", "--camera-fps", "0",
                  "--camera-source", pgm},
                 {"open:cmos", "ioctl:cmos:CCM_START:0000000000007800", "status:cmos:100",
                  "frame:cmos:1200"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected hash is computed here from the pixels, not taken from the board's trace, so it
    // also covers how the board reads the file.
    EXPECT_NE(r.out.find("frame cmos 1200 reads=1 failures=0 hash=" + fnv_hex(pixels)),
              std::string::npos)
        << r.out;
}

TEST_F(VboardRun, KeyAfterFramesComesOnceTheFramesAreRead)
{
    std::vector<std::string> out;
    ASSERT_NO_FATAL_FAILURE(run_lines({"--clock", "virtual", "--camera-size", "10x10",
                                       "--camera-fps", "0", "--key-after-frames", "2:6"},
                                      viewer_steps(3, 100, 100), 12u, out));
    EXPECT_NE(out[5].find("-1 EAGAIN"), std::string::npos) << "a key after one frame";
    EXPECT_EQ(out[8], "ioctl lcd " + request_hex(KEYPAD_PEEK_KEY) + " 0 0006");
    EXPECT_EQ(trace().of("board", "key").size(), 1u);
}

} // namespace
