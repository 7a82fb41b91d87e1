// The fixtures: a recorded trace of a known session under the virtual clock, which later
// runs must repeat operation for operation (VEMO_RECORD_FIXTURES=1 records it anew), and the
// scripted tour of the main job.
#include "vemo_run.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

using namespace vemotest;

const std::string FIXTURE = std::string(VEMO_FIXTURES) + "/led-codec-session.jsonl";

// The LED test (two passes, then a key) and the codec test, each acknowledged; then quit.
BoardResult known_session()
{
    return run_vemo({"--key", "1.5", "--dip", "0xA5"}, {}, "0 5 2 1 2 3 0 6 #");
}

TEST(RecordedSession, RepeatsItsTrace)
{
    BoardResult run = known_session();
    ASSERT_EQ(run.result.status, 0);
    const char *record = std::getenv("VEMO_RECORD_FIXTURES");
    if (record != nullptr && std::string(record) == "1") {
        std::ofstream out(FIXTURE, std::ios::trunc);
        for (const auto &e : run.trace.records)
            out << e.dump() << "\n";
        GTEST_SKIP() << "recorded " << run.trace.records.size() << " trace lines";
    }
    auto lines = testsupport::read_lines(FIXTURE);
    ASSERT_FALSE(lines.empty()) << "no recorded trace; run with VEMO_RECORD_FIXTURES=1";
    ASSERT_EQ(run.trace.records.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(run.trace.records[i], Json::parse(lines[i])) << "trace line " << i + 1;
}

TEST(RecordedSession, TwoRunsGiveTheSameTrace)
{
    BoardResult first = known_session();
    BoardResult second = known_session();
    EXPECT_EQ(first.trace.records, second.trace.records);
    EXPECT_FALSE(first.trace.records.empty());
}

} // namespace

namespace
{

// The scripted tour of the main job, with the board options it is documented with.
TEST(ScriptedTour, VisitsEveryTestAndQuits)
{
    std::string tour = testsupport::read_file(std::string(VEMO_FIXTURES) + "/tour.txt");
    ASSERT_FALSE(tour.empty());
    BoardResult run = run_vemo(
        {"--key", "2.5", "--key-after-frames", "10", "--camera-source", "moving"}, {}, tour);
    EXPECT_EQ(run.result.status, 0);
    std::string led = menu_run("LED/DIP_SW", LED_TEXT);
    std::string codec = menu_run(
        "CODEC", CODEC_MENU + " Start Recording \n Start Playing \n Stop Rec/Play \n" + CODEC_END);
    std::string camera =
        menu_run("CCM-(Image)", CCM_MENU + LCD_SCREEN + LCD_SCREEN_END + CCM_MENU + CCM_END);
    EXPECT_EQ(run.result.out, host_line("127.0.0.1") + MENU + led + codec + camera + QUIT);
    EXPECT_EQ(run.trace.requests("lcd", "LCD_DRAW_BITMAP").size(), 10u);
    EXPECT_EQ(run.trace.requests("lcd", "LEDTEST_END").size(), 1u);
}

} // namespace
