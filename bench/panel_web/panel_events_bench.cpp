// Benchmarks of the front panel's live path over loopback.
#include "event_reader.h"
#include "panel_server.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace
{

using vboard::panel_web::FrontPanelState;

class NoActions : public vboard::panel_web::PanelActions
{
  public:
    void press_key(std::uint8_t) override {}
    void set_dip(std::uint8_t, std::uint8_t) override {}
    bool send_line(const std::string &) override { return false; }
};

FrontPanelState busy_state()
{
    FrontPanelState s;
    for (std::size_t i = 0; i < s.lcd.size(); ++i)
        s.lcd[i] = static_cast<std::uint8_t>(i * 37);
    s.digits = {1, 2, 3, 4};
    s.leds = 0xA5;
    s.camera = {true, true, 320, 240, 1000};
    return s;
}

// What the board's loop spends on one copy of its state for the pages.
void BM_StateToEventText(benchmark::State &state)
{
    FrontPanelState s = busy_state();
    for (auto _ : state) {
        ++s.camera.frames;
        benchmark::DoNotOptimize(vboard::panel_web::to_json_text(s));
    }
}
BENCHMARK(BM_StateToEventText);

// From publish() to the event arriving in a watcher's stream. The server sends a watcher
// at most one event every 20 ms: back to back, a change waits out that gap; a change after
// a quiet spell goes out at once.
void change_to_watcher(benchmark::State &state, bool quiet_first)
{
    NoActions actions;
    vboard::panel_web::PanelServer server(actions, "bench");
    const int port = server.start("127.0.0.1", 0);
    if (port < 0) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    webtest::EventReader reader(port, "/api/events");
    if (!reader.next()) {
        state.SkipWithError("no first event");
        return;
    }
    FrontPanelState s = busy_state();
    unsigned leds = 0;
    for (auto _ : state) {
        if (quiet_first) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            state.ResumeTiming();
        }
        s.leds = static_cast<std::uint8_t>(++leds);
        server.publish(s);
        for (;;) {
            auto e = reader.next(std::chrono::milliseconds(2000));
            if (!e) {
                state.SkipWithError("no event within 2 s");
                return;
            }
            if (nlohmann::json::parse(e->data)["leds"] == s.leds)
                break;
        }
    }
    server.stop();
}

void BM_ChangeToWatcherBackToBack(benchmark::State &state)
{
    change_to_watcher(state, false);
}
void BM_ChangeToWatcherAfterQuiet(benchmark::State &state)
{
    change_to_watcher(state, true);
}
BENCHMARK(BM_ChangeToWatcherBackToBack)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
BENCHMARK(BM_ChangeToWatcherAfterQuiet)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

} // namespace

BENCHMARK_MAIN();
