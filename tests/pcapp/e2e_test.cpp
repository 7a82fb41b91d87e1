// pcapp against the real board program on the virtual board, with an image file as the
// camera source: saved frames equal the image, the camera sees start, captures and stop.
#include "pcapp_runner.h"
#include "process_runner.h"
#include "virtual_board.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

using namespace pcapp_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{

// The board program connects to port 20000 of its PC address (-i): pcapp listens on a free
// port of its own, and the board sends the connection there (vboard run --pc), so that
// these runs never meet another program's.
const std::string PC_ADDRESS = "127.0.0.3";

// Operator input: test menu 1 (camera), camera menu 2 (ETH to PC), 1 (start); after the
// stream, 0 leaves the camera menu, 0 acknowledges, '#' quits. A broken stream shows one
// more prompt first.
const std::string INPUT_AFTER_STOP = "1\n2\n1\n0\n0\n#\n";
const std::string INPUT_AFTER_BREAK = "1\n2\n1\n0\n0\n0\n#\n";

std::vector<uint8_t> test_image(unsigned width, unsigned height)
{
    std::vector<uint8_t> p(size_t{width} * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            p[size_t{y} * width + x] = static_cast<uint8_t>((x ^ y) * 3 + y);
    return p;
}

std::string write_pgm(const std::string &path, const std::vector<uint8_t> &pixels, unsigned w,
                      unsigned h)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char *>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
    return path;
}

// The pixels of a PGM that pcapp wrote (header "P5\nW H\n255\n").
std::optional<std::vector<uint8_t>> pgm_pixels(const std::string &path, unsigned w, unsigned h)
{
    std::string text = testsupport::read_file(path);
    std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    if (text.rfind(header, 0) != 0)
        return std::nullopt;
    return std::vector<uint8_t>(text.begin() + static_cast<long>(header.size()), text.end());
}

class StreamRun
{
  public:
    StreamRun(const std::vector<std::string> &pcapp_args, const std::string &image,
              const std::string &camera_size, const std::string &input,
              const std::vector<std::string> &board_options = {})
    {
        pcapp_.emplace(with_listen(pcapp_args));
        port_ = pcapp_->port();
        if (port_ == 0)
            return;
        std::vector<std::string> options{"--camera-size", camera_size,
                                         "--camera-fps",  "0",
                                         "--pc",          PC_ADDRESS + ":" + std::to_string(port_)};
        if (!image.empty())
            options.insert(options.end(), {"--camera-source", image});
        options.insert(options.end(), board_options.begin(), board_options.end());
        board_.emplace(testsupport::BoardCommand{options, {VEMO_BIN, "-i", PC_ADDRESS}, input});
    }

    bool started() const { return port_ != 0; }
    testsupport::RunResult finish_pcapp() { return pcapp_->wait(60s); }
    testsupport::BoardResult finish_board() { return board_->finish(); }

  private:
    static std::vector<std::string> with_listen(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--listen", PC_ADDRESS + ":0"});
        return args;
    }

    std::optional<PcappRun> pcapp_;
    uint16_t port_ = 0;
    std::optional<testsupport::BackgroundBoard> board_;
};

// The camera requests in order, by name ("CCM_START", "CCM_CAPTURE", ...).
std::vector<std::string> requests(const testsupport::BoardResult &b)
{
    std::vector<std::string> names;
    for (const auto &e : b.trace.of("cmos", "ioctl"))
        if (e.value("name", "") != "CCM_GET_STATUS")
            names.push_back(e.value("name", ""));
    return names;
}

// One start and its captures for each count, then the stops.
std::vector<std::string> expected_requests(std::initializer_list<int> captures_per_start)
{
    std::vector<std::string> names;
    for (int count : captures_per_start) {
        names.push_back("CCM_START");
        for (int i = 0; i < count; ++i)
            names.push_back("CCM_CAPTURE");
    }
    // The stop message, then the board's own clean-up stop.
    names.insert(names.end(), {"CCM_STOP", "CCM_STOP"});
    return names;
}

// A run that passes and saves its frames as PGM: pcapp with args, the board's camera showing
// image at camera_sizes (one size a start). Checks pcapp's status and the camera requests
// (captures a start); gives the folder of the board's frames.
fs::path passing_run(const testsupport::TempDir &dir, std::vector<std::string> args,
                     const std::string &image, const std::string &camera_sizes,
                     std::initializer_list<int> captures)
{
    args.insert(args.end(),
                {"--out", dir.file("frames"), "--format", "pgm", "--checks", "black,contrast"});
    StreamRun run(args, image, camera_sizes, INPUT_AFTER_STOP);
    EXPECT_TRUE(run.started()) << "pcapp could not listen on " << PC_ADDRESS;
    if (!run.started())
        return {};
    auto p = run.finish_pcapp();
    auto b = run.finish_board();
    EXPECT_EQ(p.status, 0) << p.err << p.out;
    EXPECT_EQ(requests(b), expected_requests(captures));
    return fs::path(dir.file("frames")) / "board-1-127.0.0.1";
}

// The pixels of saved frame n (1-based), w x h.
// Frame n saved in the folder is a w x h picture of exactly these pixels.
void expect_saved(const fs::path &folder, int n, unsigned w, unsigned h,
                  const std::vector<uint8_t> &pixels)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.pgm", n);
    auto saved = pgm_pixels((folder / name).string(), w, h);
    ASSERT_TRUE(saved) << "frame " << n;
    EXPECT_TRUE(*saved == pixels) << "frame " << n << " differs from the camera image";
}

} // namespace

TEST(PcappOnBoard, SavedFramesAreTheCameraImage)
{
    testsupport::TempDir dir;
    auto pixels = test_image(320, 240);
    auto image = write_pgm(dir.file("camera.pgm"), pixels, 320, 240);
    StreamRun run({"--frames", "5", "--option", "5", "--setting", "99", "--out", dir.file("frames"),
                   "--checks", "black,contrast", "--report", dir.file("report.json")},
                  image, "320x240", INPUT_AFTER_STOP);
    ASSERT_TRUE(run.started()) << "pcapp could not listen on " << PC_ADDRESS;
    auto p = run.finish_pcapp();
    auto b = run.finish_board();
    ASSERT_FALSE(p.timed_out) << p.err;
    ASSERT_FALSE(b.result.timed_out) << b.result.out;
    EXPECT_EQ(p.status, 0) << p.err << p.out;
    EXPECT_EQ(b.result.status, 0) << b.result.err;
    EXPECT_NE(b.result.out.find("socket close\n"), std::string::npos) << b.result.out;
    EXPECT_EQ(b.result.out.find("socket break"), std::string::npos) << b.result.out;

    EXPECT_EQ(requests(b), expected_requests({5}));
    // Option and setting reach the camera in the start record, with pcapp's frame size.
    for (const auto &e : b.trace.of("cmos")) {
        if (e.value("name", "") == "CCM_START") {
            EXPECT_EQ(e.value("in", ""), "00054001f0006300");
        }
    }

    auto folder = fs::path(dir.file("frames")) / "board-1-127.0.0.1";
    for (int n = 1; n <= 5; ++n)
        expect_saved(folder, n, 320, 240, pixels);
    EXPECT_FALSE(fs::exists(folder / "frame-000006.pgm"));
    auto report =
        nlohmann::json::parse(testsupport::read_file(dir.file("report.json")), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["boards"][0]["frames"], 5);
    EXPECT_EQ(report["boards"][0]["passed"], true);
}

TEST(PcappOnBoard, SecondStartMessageRestartsTheCamera)
{
    testsupport::TempDir dir;
    auto pixels = test_image(320, 240);
    auto image = write_pgm(dir.file("camera.pgm"), pixels, 320, 240);
    auto folder =
        passing_run(dir, {"--size", "320x240,320x240", "--frames", "3"}, image, "320x240", {3, 3});
    expect_saved(folder, 6, 320, 240, pixels);
}

TEST(PcappOnBoard, SecondStartWithANewFrameSize)
{
    // The camera reports 320x240 to the first start and 160x120 to the second; pcapp asks
    // for the same sizes in turn and takes frames of each.
    testsupport::TempDir dir;
    auto pixels = test_image(320, 240);
    auto image = write_pgm(dir.file("camera.pgm"), pixels, 320, 240);
    auto folder = passing_run(dir, {"--size", "320x240,160x120", "--frames", "2"}, image,
                              "320x240,160x120", {2, 2});
    expect_saved(folder, 2, 320, 240, pixels);
    // The camera scales its picture to the new size, nearest neighbour: every second pixel.
    std::vector<uint8_t> half(160 * 120);
    for (unsigned y = 0; y < 120; ++y)
        for (unsigned x = 0; x < 160; ++x)
            half[y * 160 + x] = pixels[(2 * y) * 320 + 2 * x];
    expect_saved(folder, 4, 160, 120, half);
}

TEST(PcappOnBoard, OtherFrameSizeWhenTheCameraHasIt)
{
    testsupport::TempDir dir;
    auto pixels = test_image(160, 120);
    auto image = write_pgm(dir.file("camera.pgm"), pixels, 160, 120);
    auto folder = passing_run(dir, {"--size", "160x120", "--frames", "3"}, image, "160x120", {3});
    expect_saved(folder, 3, 160, 120, pixels);
}

TEST(PcappOnBoard, WrongSizeIsReportedAndTheBoardSeesTheBreak)
{
    testsupport::TempDir dir;
    auto image = write_pgm(dir.file("camera.pgm"), test_image(320, 240), 320, 240);
    StreamRun run({"--size", "160x120", "--frames", "3"}, image, "320x240", INPUT_AFTER_BREAK);
    ASSERT_TRUE(run.started());
    auto p = run.finish_pcapp();
    auto b = run.finish_board();
    ASSERT_FALSE(b.result.timed_out) << b.result.out;
    EXPECT_EQ(p.status, 3) << p.err << p.out;
    EXPECT_NE(p.err.find("sent more than the 19200 bytes of frame 1"), std::string::npos) << p.err;
    EXPECT_NE(b.result.out.find("socket break"), std::string::npos) << b.result.out;
}

TEST(PcappOnBoard, FrameCutShortOnTheBoardIsNeverSaved)
{
    // The camera's reads fail part-way through frame 2 until the board gives up on it. The
    // board closes the connection rather than send a frame mixed from two camera frames, and
    // pcapp reports a board that broke off.
    testsupport::TempDir dir;
    StreamRun run(
        {"--frames", "5", "--out", dir.file("frames"), "--report", dir.file("report.json")}, "",
        "320x240", INPUT_AFTER_STOP,
        {"--read-chunk", "4096", "--fault", "cmos:read:after=29:times=64", "--camera-source",
         "counter"});
    ASSERT_TRUE(run.started());
    auto p = run.finish_pcapp();
    auto b = run.finish_board();
    ASSERT_FALSE(p.timed_out) << p.err;
    ASSERT_FALSE(b.result.timed_out) << b.result.out;
    EXPECT_EQ(p.status, 3) << p.err << p.out;
    EXPECT_NE(p.err.find("closed the connection instead of sending frame 2"), std::string::npos)
        << p.err;
    auto folder = fs::path(dir.file("frames")) / "board-1-127.0.0.1";
    EXPECT_TRUE(fs::exists(folder / "frame-000001.pgm"));
    EXPECT_FALSE(fs::exists(folder / "frame-000002.pgm")) << "a torn frame was saved";
    auto report =
        nlohmann::json::parse(testsupport::read_file(dir.file("report.json")), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["boards"][0]["frames"], 1);
    EXPECT_EQ(report["boards"][0]["outcome"], "vanished");
}
