// The codec's recording and playback from and to WAV files, the LCD picture and the codec's
// sound written when the board ends, and every LCD picture kept as the program draws it.
#include "fifo_reader.h"
#include "picture_file.h"
#include "tobrin/byteorder.h"
#include "tobrin/panel.h"
#include "vboard_run.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace vboardtest;

// A 16-bit mono PCM WAV file of samples at rate.
std::string wav_file(const std::vector<std::int16_t> &samples, std::uint32_t rate)
{
    std::vector<std::uint8_t> b(44 + 2 * samples.size());
    auto put = [&](std::size_t at, const char *four) { std::memcpy(b.data() + at, four, 4); };
    put(0, "RIFF");
    tobrin_put_le32(b.data() + 4, static_cast<std::uint32_t>(b.size() - 8));
    put(8, "WAVE");
    put(12, "fmt ");
    tobrin_put_le32(b.data() + 16, 16);
    tobrin_put_le16(b.data() + 20, 1); // PCM
    tobrin_put_le16(b.data() + 22, 1); // mono
    tobrin_put_le32(b.data() + 24, rate);
    tobrin_put_le32(b.data() + 28, rate * 2);
    tobrin_put_le16(b.data() + 32, 2);
    tobrin_put_le16(b.data() + 34, 16);
    put(36, "data");
    tobrin_put_le32(b.data() + 40, static_cast<std::uint32_t>(2 * samples.size()));
    for (std::size_t i = 0; i < samples.size(); ++i)
        tobrin_put_le16(b.data() + 44 + 2 * i, static_cast<std::uint16_t>(samples[i]));
    return std::string(b.begin(), b.end());
}

// The samples of a 16-bit mono WAV file: those of its data chunk.
std::vector<std::int16_t> wav_samples(const std::string &file)
{
    std::vector<std::int16_t> out;
    auto at = file.find("data");
    if (at == std::string::npos || at + 8 > file.size())
        return out;
    auto bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    std::size_t n = tobrin_get_le32(bytes + at + 4) / 2;
    for (std::size_t i = 0; i < n && at + 8 + 2 * i + 1 < file.size(); ++i)
        out.push_back(static_cast<std::int16_t>(tobrin_get_le16(bytes + at + 8 + 2 * i)));
    return out;
}

TEST_F(VboardRun, CodecRecordsItsInputAndPlaysItBack)
{
    std::vector<std::int16_t> input(8000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::int16_t>(static_cast<int>((i * 37) % 20000) - 10000);
    std::string in = files_.file("in.wav");
    std::string out = files_.file("out.wav");
    {
        std::ofstream f(in, std::ios::binary);
        f << wav_file(input, 8000);
    }
    auto r = run({"--clock", "virtual", "--codec-in", in, "--codec-out", out},
                 {"open:codec", "ioctlarg:codec:CODEC_REC_START:0", "sleep:250000",
                  "ioctlarg:codec:CODEC_REC_STOP:0", "ioctlarg:codec:CODEC_PLAY_START:0",
                  "sleep:500000", "ioctlarg:codec:CODEC_PLAY_STOP:0", "close:codec"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto played = wav_samples(testsupport::read_file(out));
    // A quarter of a second at 8000 a second was recorded, and played back as it came in.
    ASSERT_GE(played.size(), 2000u);
    ASSERT_LE(played.size(), 2010u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), input.begin()));
}

TEST_F(VboardRun, LcdPictureAndCodecSoundAreWrittenAtExit)
{
    std::string png = files_.file("lcd.png");
    std::string wav = files_.file("out.wav");
    std::string bitmap(2 * LCD_BITMAP_SIZE, 'f'); // every dot black
    auto r = run({"--clock", "virtual", "--lcd-png", png, "--codec-out", wav},
                 {"open:lcd", "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap, "open:codec",
                  "ioctlarg:codec:CODEC_REC_START:0", "sleep:250000",
                  "ioctlarg:codec:CODEC_REC_STOP:0", "ioctlarg:codec:CODEC_PLAY_START:0",
                  "sleep:500000", "ioctlarg:codec:CODEC_PLAY_STOP:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p = testsupport::read_file(png);
    ASSERT_GT(p.size(), 24u);
    EXPECT_EQ(p.substr(1, 3), "PNG");
    EXPECT_EQ(tobrin_get_le32(reinterpret_cast<const std::uint8_t *>(p.data()) + 16), 0x80000000u)
        << "width 128, big-endian";
    std::string w = testsupport::read_file(wav);
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 4), "WAVE");
    // A quarter of a second at the codec's rate, 16-bit: 2000 samples played.
    EXPECT_GE(w.size(), 44u + 2 * 2000u);
}

// A bitmap whose dots are all at one grey level (0 white to 3 black), as probe hex.
std::string bitmap_at_level(int level)
{
    const char fill = "05af"[level];
    return std::string(2 * LCD_BITMAP_SIZE, fill);
}

TEST_F(VboardRun, LcdFramesKeepEachNewPictureWithAnIndexAndLcdPngTheLast)
{
    // Three pictures drawn, the second twice, then the screen cleared as the board program
    // does before it ends: --lcd-frames keeps the three and an index of the four draws,
    // --lcd-png the white screen at exit.
    std::string frames = files_.file("frames/deeper"); // made with its parent
    std::string png = files_.file("lcd.png");
    auto r = run({"--lcd-frames", frames, "--lcd-png", png, "--clock", "virtual"},
                 {"open:lcd", "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(3),
                  "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(1),
                  "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(1), "ioctlarg:lcd:LCD_CLEAR:0",
                  "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(2), "ioctlarg:lcd:LCD_CLEAR:0",
                  "close:lcd"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::uint8_t expected_grey[] = {0, 170, 85}; // level 3, 1, 2
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(frames))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"index.jsonl", "lcd-000001.png", "lcd-000002.png",
                                               "lcd-000003.png"}));
    names.erase(names.begin());
    std::vector<std::string> index = lines_of(testsupport::read_file(frames + "/index.jsonl"));
    ASSERT_EQ(index.size(), 3u);
    std::uint64_t draws = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        auto line = Json::parse(index[i]);
        EXPECT_EQ(line["file"], names[i]);
        EXPECT_EQ(line["first_draw"], draws + 1);
        draws = line["last_draw"];
        EXPECT_EQ(line["repeats"], i == 1 ? 1 : 0) << index[i];
        EXPECT_LE(line["first_us"], line["last_us"]);
        EXPECT_EQ(line["first_us"] < line["last_us"], i == 1) << index[i];
    }
    EXPECT_EQ(draws, 4u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto picture = testsupport::load_picture(frames + "/" + names[i]);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width, 128);
        ASSERT_EQ(picture->height, 128);
        EXPECT_EQ(std::count(picture->pixels.begin(), picture->pixels.end(), expected_grey[i]),
                  128 * 128);
    }
    auto last = testsupport::load_picture(png);
    ASSERT_TRUE(last);
    EXPECT_EQ(std::count(last->pixels.begin(), last->pixels.end(), 255), 128 * 128)
        << "the LCD at exit is the cleared screen";
}

TEST_F(VboardRun, LcdFramesNeedAFolderItCanWriteTo)
{
    std::string file = files_.write("taken", "a file, not a folder");
    auto r = run({"--lcd-frames", file}, {"open:lcd"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vboard: --lcd-frames: not a folder, got " + file + "\n");
    EXPECT_EQ(r.out, "") << "the program did not start";

    // A failed draw (a fault) is no picture.
    std::string frames = files_.file("frames");
    r = run({"--lcd-frames", frames, "--fault", "lcd:LCD_DRAW_BITMAP:times=1"},
            {"open:lcd", "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(3),
             "ioctl:lcd:LCD_DRAW_BITMAP:" + bitmap_at_level(3)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(frames + "/lcd-000001.png"));
    EXPECT_FALSE(std::filesystem::exists(frames + "/lcd-000002.png"));
}

TEST_F(VboardRun, OutputFilesReplaceSymlinksPlantedAtTheirPaths)
{
    // Each output goes in under a temporary name and is renamed into place: the symlink at
    // its path is replaced, and the file it points at keeps what it held.
    namespace fs = std::filesystem;
    const std::vector<std::pair<std::string, std::string>> planted{
        {"trace.jsonl", "victim-trace"}, {"lcd.png", "victim-png"}, {"out.wav", "victim-wav"}};
    for (const auto &[link, victim] : planted) {
        files_.write(victim, "keep");
        fs::create_symlink(files_.file(victim), files_.file(link));
    }
    auto r = run({"--clock", "virtual", "--lcd-png", files_.file("lcd.png"), "--codec-out",
                  files_.file("out.wav")},
                 {"open:lcd", "ioctlarg:lcd:LCD_CLEAR:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &[link, victim] : planted) {
        SCOPED_TRACE(link);
        EXPECT_EQ(testsupport::read_file(files_.file(victim)), "keep");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(files_.file(link))));
    }
    EXPECT_EQ(testsupport::read_file(files_.file("lcd.png")).substr(1, 3), "PNG");
    EXPECT_EQ(testsupport::read_file(files_.file("out.wav")).substr(0, 4), "RIFF");
    EXPECT_EQ(trace().records.size(), 2u);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(files_.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"lcd.png", "out.wav", "trace.jsonl", "victim-png",
                                               "victim-trace", "victim-wav"}))
        << "no temporary is left beside them";
}

} // namespace

namespace
{

using testsupport::FifoReader;

} // namespace

// A FIFO or a character device at an output's path (/dev/stdout, /dev/null) is written as it
// is: nothing renamed over it, nothing beside it.
TEST_F(VboardRun, OutputsAtAFifoOrADeviceAreWrittenAsTheyAre)
{
    namespace fs = std::filesystem;
    FifoReader trace(files_.file("trace.fifo"));
    FifoReader picture(files_.file("lcd.fifo"));
    std::vector<std::string> args{VBOARD_BIN,  "run",
                                  "--clock",   "virtual",
                                  "--trace",   files_.file("trace.fifo"),
                                  "--lcd-png", files_.file("lcd.fifo")};
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod(files_.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        args.insert(args.end(), {"--codec-out", files_.file("null")});
    }
    args.insert(args.end(), {"--", PROBE_BIN, "open:lcd", "ioctlarg:lcd:LCD_CLEAR:0"});
    RunOptions o;
    o.env = env();
    o.timeout = std::chrono::seconds(30);
    const auto r = testsupport::run_process(args, o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(trace.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"name\":\"LCD_CLEAR\""), std::string::npos) << lines[1];
    EXPECT_EQ(picture.text().substr(1, 3), "PNG");
    for (const char *name : {"trace.fifo", "lcd.fifo"})
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(files_.file(name)))) << name;
    if (root) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(files_.file("null"))));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(files_.path()), fs::directory_iterator()),
              root ? 3 : 2)
        << "nothing beside them";
}

// A FIFO that no process reads: a clear error before the program starts, exit status 2, and
// never a wait for a reader.
TEST_F(VboardRun, AnOutputAtAFifoWithoutAReaderIsAnErrorNotAWait)
{
    ASSERT_EQ(mkfifo(files_.file("fifo").c_str(), 0600), 0);
    for (const char *option : {"--trace", "--lcd-png", "--codec-out"}) {
        SCOPED_TRACE(option);
        RunOptions o;
        o.env = env();
        o.timeout = std::chrono::seconds(10);
        const auto r = testsupport::run_process(
            {VBOARD_BIN, "run", option, files_.file("fifo"), "--", PROBE_BIN}, o);
        ASSERT_FALSE(r.timed_out) << "vboard waited for a reader";
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, std::string("vboard: ") + option +
                             ": cannot write the file (no process reads the FIFO), got " +
                             files_.file("fifo") + "\n");
    }
}
