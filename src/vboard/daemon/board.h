// The virtual board: the three device models, the board clock, the trace, the fault rules
// and the scheduled events, owned by one event loop. Every method runs on that loop; code
// on other threads (a front-panel server) posts into io_context().
#pragma once

#include "board_clock.h"
#include "fault_rules.h"
#include "models/camera.h"
#include "models/codec.h"
#include "models/panel.h"
#include "pc_link.h"
#include "trace.h"

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vboard
{

struct ScheduledKey {
    BoardTime at = 0; // board time, microseconds
    std::uint8_t code = Panel::DEFAULT_KEY_CODE;
};

struct KeyAfterFrames {
    std::uint64_t frames = 0;
    std::uint8_t code = Panel::DEFAULT_KEY_CODE;
};

// A recording that answers the program's operations (vboard run --replay): the answer to
// the next operation, given as the trace line it would make without its answer, or nothing
// when it is not the one recorded next (the source reports the divergence).
class ReplaySource
{
  public:
    struct Answer {
        std::int32_t ret = 0;            // -errno on failure
        std::vector<std::uint8_t> bytes; // an ioctl's record or a read's data
    };
    virtual ~ReplaySource() = default;
    virtual std::optional<Answer> answer(const TraceLine &asked) = 0;
};

struct BoardConfig {
    ClockMode clock = ClockMode::real;
    // Under the virtual clock every device operation moves the clock on by this much, so
    // that frame-rate timing stays deterministic.
    BoardTime op_step_us = 100;
    std::vector<FaultRule> faults;
    std::array<bool, TOBRIN_DEVICE_COUNT> absent{}; // by DeviceId
    std::vector<ScheduledKey> keys;
    std::optional<KeyAfterFrames> key_after_frames;
    std::uint8_t dip = 0;
    CameraConfig camera;
    CodecConfig codec;
    // Read lines carry the bytes read (--trace-frames), so that the trace can be replayed.
    bool trace_frames = false;
    // Device operations are answered from a recording instead of the models (--replay).
    std::shared_ptr<ReplaySource> replay;
    // Where the program's TCP connections to a port of its PC go, by the port it asked for
    // (--pc: the PC App's, --mirror-to: the mirror's); a port not here: where it asks.
    PortLinks links;
    // Given the LCD's picture and the board time after every picture the program draws
    // (LCD_DRAW_BITMAP), on the board's loop: --lcd-frames keeps them.
    std::function<void(const Panel::Bitmap &, BoardTime)> on_lcd_drawn;
};

// Where the result of one bus request goes: ret (negative: -errno) and the bytes for the
// program, a view valid during the call only (a frame is handed out from where the camera
// made it). reply() is called once per request, at once or later.
class ReplySink
{
  public:
    virtual void reply(std::int32_t ret, std::span<const std::uint8_t> data) = 0;

  protected:
    ~ReplySink() = default;
};
// A ReplySink that hands the result to f, for code that is answered on the spot.
template <class F> class ReplyWith final : public ReplySink
{
  public:
    explicit ReplyWith(F f) : f_(std::move(f)) {}
    void reply(std::int32_t ret, std::span<const std::uint8_t> data) override { f_(ret, data); }

  private:
    F f_;
};
using ClientId = std::uint64_t;

class Board
{
  public:
    Board(asio::io_context &io, BoardConfig config, std::unique_ptr<Trace> trace);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    asio::io_context &io_context() { return io_; }
    BoardTime now() const { return clock_.now(); }

    // A bus connection came or went. release() closes its device without a trace line
    // (the program ended or was dropped, as a kernel releases a file) and forgets its
    // waiting request.
    ClientId connect();
    void release(ClientId client);
    bool has_open_device(ClientId client) const;

    // Device operations of a connection; done gets the result once, maybe later (a request
    // that waits for a key, a real-clock sleep), and must stay until then or until
    // release(). fd: the descriptor the program gets.
    void open(ClientId client, DeviceId dev, std::uint32_t flags, int fd, ReplySink &done);
    void close(ClientId client, ReplySink &done);
    void ioctl(ClientId client, std::uint32_t request, std::uint64_t arg, bool bad_pointer,
               std::span<const std::uint8_t> in, ReplySink &done);
    void read(ClientId client, std::uint32_t count, bool bad_pointer, ReplySink &done);
    void write(ClientId client, std::span<const std::uint8_t> data, bool bad_pointer,
               ReplySink &done);
    void sleep(ClientId client, std::uint64_t us, ReplySink &done);

    // Makes the camera's frames in memory the board shares with its programs (the bus's
    // memory file), of Camera::frame_memory_size() bytes at least.
    void share_camera_frames(std::span<std::uint8_t> memory) { camera_.use_frame_memory(memory); }

    // The program connects to a port of its PC at `asked`: the address it goes to (the
    // port's link, else the one asked for), traced with both; one to the PC App's port is
    // kept.
    InetAddress connect_link(const InetAddress &asked);
    // Where connections to the PC App's port go from now on (a scenario's PC App started
    // anew elsewhere); none: where the program asks.
    void set_pc(std::optional<InetAddress> pc);
    // The program's last connection to the PC App's port, if it made one.
    const std::optional<PcConnection> &pc_connection() const { return pc_connection_; }

    // Board events from the control socket or the front panel.
    void press_key(std::uint8_t code);
    void set_dip(std::uint8_t pattern);

    // Answers prepared ahead, for a program that answers some requests itself (the bus's
    // answers page). The answer the device would give to request now, where it holds until
    // the program's next request or a board event: never on the virtual clock (its order is
    // exact), for a request a fault rule names, or for an answer that would linger.
    std::optional<DeviceReply> answer_ahead(DeviceId dev, std::uint32_t request) const;
    std::span<const std::uint32_t> requests_answered_ahead(DeviceId dev) const
    {
        return model_of(dev).requests_answered_ahead();
    }
    // The camera's frames as a program will be given them; status_ahead only where the
    // board lets the status be answered ahead.
    Camera::Handout frame_handout() const;
    // Whether camera reads may be answered from the shared frame memory.
    bool reads_ahead() const;
    // Makes the camera's next frame ahead, so that it is there when the program asks.
    void prepare_ahead();
    // An operation the program was answered from the answers page: applied to the model
    // and traced in its turn as if it had been asked; events that fell due wait, and the
    // answer never lingers. done gets the model's answer at once.
    void apply_posted_ioctl(ClientId client, std::uint32_t request, std::uint64_t arg,
                            std::span<const std::uint8_t> in, ReplySink &done);
    void apply_posted_read(ClientId client, std::uint32_t count, ReplySink &done);
    // hold() is asked before each board event (a key, a DIP change, scheduled keys): true
    // while a program answers requests itself and none of its requests waits on the board;
    // the event then waits until apply_held_events(), at that program's next request, so
    // that every operation it answered before stays before the event.
    void set_event_hold(std::function<bool()> hold) { event_hold_ = std::move(hold); }
    void apply_held_events();
    bool events_held() const { return !held_events_.empty(); }

    // Ends what runs (recording, playing) at the end of a board's life.
    void finish();

    // Calls on_passed once, on the loop, when board time reaches at: on the real clock when
    // that moment comes, on the virtual clock at the device operation or event that moves the
    // clock there (a board that waits with nothing ahead never gets there).
    void set_time_limit(BoardTime at, std::function<void()> on_passed);

    // Holding, for a scenario that looks at the board between its steps (virtual clock
    // only): from board time `at` on, the program's next device operation waits until
    // release_hold(), so that the board stays as it was at that time.
    void hold_from(BoardTime at);
    // Lets the held operations go on; with hold_again_from, holding starts anew from then
    // (the released operations included).
    void release_hold(std::optional<BoardTime> hold_again_from = std::nullopt);
    // A device operation waits for release_hold().
    bool holding() const { return !held_.empty(); }
    // A request waits for a board event (a key).
    bool waiting() const { return !parked_.empty(); }
    // Lockstep with a reader of the program's console (a scenario; virtual clock only): while
    // unseen() says that console output waits to be read, the program's next device
    // operation waits as a held one does, so that board time stays at the time of the write;
    // console_seen() lets the operations go on once the reader has caught up.
    void set_console_gate(std::function<bool()> unseen) { console_unseen_ = std::move(unseen); }
    void console_seen();
    // Lets board time pass on a virtual clock up to t, as for a board left alone: keys that
    // fall due come, and waiting requests are asked again.
    void pass_time_to(BoardTime t);

    // Called on the loop at every device operation and board event, just before it takes
    // effect: a front panel posts its copy of the state to run after the handler.
    void set_change_listener(std::function<void()> listener) { on_change_ = std::move(listener); }

    const Panel &panel() const { return panel_; }
    const Camera &camera() const { return camera_; }
    const Codec &codec() const { return codec_; }
    int trace_error() const { return trace_->error(); }

  private:
    // An answer the program gets a little later (real clock): what the model said when asked.
    struct LingeringAnswer {
        ReplySink *done = nullptr; // none lingers

        std::int32_t ret = 0;
        std::array<std::uint8_t, ReplyBytes::KEPT> bytes{};
        std::size_t size = 0;
    };
    struct Client {
        std::optional<DeviceId> dev; // the open device
        // The connection's timer, made at its first use: a real-clock sleep, or an answer that
        // lingers (one request of a connection is served at a time).
        std::unique_ptr<asio::steady_timer> timer;
        LingeringAnswer lingering;
    };
    struct Parked {
        ClientId client;
        std::uint32_t request;
        std::uint64_t arg;
        std::vector<std::uint8_t> in;
        ReplySink *done;
    };

    DeviceModel &model(DeviceId dev);
    const DeviceModel &model_of(DeviceId dev) const;
    // The device a connection has open, if any.
    std::optional<DeviceId> open_device(ClientId client) const;
    void begin_op();
    // A read or a write of an open device, through the gate to its model (board.cpp).
    template <class ModelCall>
    DeviceReply transfer(DeviceId dev, DeviceOp op, bool bad_pointer, ModelCall call);
    void fire_due();
    void fire_key(BoardTime at, std::uint8_t code);
    void retry_parked();
    void settle();
    void arm_key_timer();
    void finish_ioctl(ClientId client, DeviceId dev, std::uint32_t request, std::uint64_t arg,
                      std::span<const std::uint8_t> in, DeviceReply reply, ReplySink &done);
    asio::steady_timer &timer_of(Client &c);
    bool answer_lingers(const DeviceReply &reply) const;
    void linger(ClientId client, const DeviceReply &reply, ReplySink &done);
    void answer_lingering(ClientId client);
    void answer_all_lingering();
    void check_frames();
    void check_time_limit();
    // The operation answered from the recording (BoardConfig::replay).
    void replay(ClientId client, TraceLine asked, ReplySink &done);

    bool hold_here() const;
    void run_held();
    bool ahead_allowed() const;
    bool hold_event(std::uint8_t kind, std::uint8_t value);

    asio::io_context &io_;
    BoardConfig config_;
    std::unique_ptr<Trace> trace_;
    BoardClock clock_;
    FaultEngine faults_;
    Panel panel_;
    Camera camera_;
    Codec codec_;
    std::map<ClientId, Client> clients_;
    ClientId next_client_ = 1;
    std::vector<Parked> parked_;
    std::optional<BoardTime> hold_at_;
    struct Held {
        ClientId client;
        std::function<void()> op;
    };
    std::vector<Held> held_; // operations waiting for release_hold() or console_seen()
    std::function<bool()> console_unseen_;
    std::vector<ScheduledKey> pending_keys_; // sorted by time
    bool frames_key_fired_ = false;
    asio::steady_timer key_timer_;
    asio::steady_timer wake_timer_;
    std::optional<BoardTime> time_limit_;
    std::function<void()> on_time_limit_;
    asio::steady_timer limit_timer_;
    bool settle_posted_ = false;
    std::shared_ptr<bool> alive_;
    std::function<void()> on_change_;
    bool applying_posted_ = false; // an operation answered from the answers page is applied
    bool applying_held_ = false;   // held events take effect
    std::function<bool()> event_hold_;
    struct HeldEvent {
        std::uint8_t kind; // HELD_KEY, HELD_DIP, HELD_DUE_KEYS
        std::uint8_t value;
    };
    std::vector<HeldEvent> held_events_;
    std::optional<PcConnection> pc_connection_;
};

} // namespace vboard
