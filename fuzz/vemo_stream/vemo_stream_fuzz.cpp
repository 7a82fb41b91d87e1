// The board program's camera-to-PC stream against a PC App and a camera that the fuzz input
// plays: the PC's messages in pieces of any size, a closed or failing connection, camera
// starts with any frame size, statuses, reads that come short, fail or end early, keys.
// This file and the stream's own sources are compiled with the stream's system calls
// renamed (open becomes fuzz_board_open, ...; see CMakeLists.txt), so that the calls land
// here instead of in the kernel. Checked on every call: only descriptors the program opened,
// no read or send outside imgbuf, a frame goes to the PC only when the camera delivered all
// of it, no look at the connection blocks or takes a byte, and no message is read while a
// capture still waits for its frame. Every run ends: an input that runs out reads as a PC
// that has closed the connection.
#include "ccm.h"
#include "fault.h"
#include "fuzz_input.h"
#include "tobrin/camera.h"
#include "tobrin/panel.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr int SOCKET_FD = 900;
constexpr int CAMERA_FD = 901;
constexpr int PANEL_FD = 902;

fuzz::FuzzInput *input = nullptr;

struct World {
    bool socket_open = false;
    bool camera_open = false;
    uint16_t width = 0, height = 0; // the camera's last start
    uint32_t frame_size = 0;
    bool frame_ready = false;
    uint32_t delivered = 0;     // bytes of the ready frame read so far
    uint32_t sent_of_frame = 0; // bytes of it sent to the PC so far
    bool capture_waits = false; // a capture was asked for and its frame not yet sent
    int pc_gone = 0;            // a look found the connection closed (-1) or failed (errno)
} world;

bool inside_imgbuf(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    return b >= imgbuf && n <= sizeof imgbuf && b + n <= imgbuf + sizeof imgbuf;
}

int fail_with(int e)
{
    errno = e;
    return -1;
}

int camera_ioctl(unsigned long request, uint8_t *record)
{
    switch (request) {
    case CCM_START: {
        if (input->byte() % 8 == 1)
            return fail_with(EIO);
        world.width = input->u16();
        world.height = input->u16();
        world.frame_size = uint32_t{world.width} * world.height;
        world.frame_ready = false;
        record[CCM_OFF_WIDTH] = static_cast<uint8_t>(world.width);
        record[CCM_OFF_WIDTH + 1] = static_cast<uint8_t>(world.width >> 8);
        record[CCM_OFF_HEIGHT] = static_cast<uint8_t>(world.height);
        record[CCM_OFF_HEIGHT + 1] = static_cast<uint8_t>(world.height >> 8);
        return 0;
    }
    case CCM_GET_STATUS: {
        if (input->byte() % 8 == 1)
            return fail_with(EIO);
        // A record the driver fills whole: width, height, status.
        std::memset(record, 0xff, CCM_CONTROL_SIZE);
        record[CCM_OFF_WIDTH] = static_cast<uint8_t>(world.width);
        record[CCM_OFF_WIDTH + 1] = static_cast<uint8_t>(world.width >> 8);
        record[CCM_OFF_HEIGHT] = static_cast<uint8_t>(world.height);
        record[CCM_OFF_HEIGHT + 1] = static_cast<uint8_t>(world.height >> 8);
        record[CCM_OFF_STATUS] = input->byte() % 4;
        if (record[CCM_OFF_STATUS] == CCM_STATUS_READY) {
            world.frame_ready = true;
            world.delivered = 0;
            world.sent_of_frame = 0;
            if (world.frame_size == 0)
                world.capture_waits = false; // a frame of no bytes goes out as no send
        }
        return 0;
    }
    case CCM_CAPTURE:
        world.capture_waits = true;
        return 0;
    case CCM_STOP:
        return 0;
    default:
        fuzz::fault("an unknown camera request");
    }
}

int panel_ioctl(unsigned long request, void *arg)
{
    if (request == KEYPAD_PEEK_KEY) {
        if (input->byte() != 'K')
            return fail_with(EAGAIN); // no key waiting
        std::memset(arg, 0, PANEL_WORD_SIZE);
        return 0;
    }
    if (request == LCD_DRAW_BITMAP && arg != ImageInfo)
        fuzz::fault("a bitmap other than ImageInfo");
    return 0;
}

} // namespace

// The stream's system calls, renamed by the build (these names are macros here too).
extern "C" int open(const char *path, int, ...)
{
    if (std::strcmp(path, TOBRIN_CAMERA_NODE) != 0)
        return fail_with(ENOENT);
    if (world.camera_open)
        fuzz::fault("the camera opened twice");
    if (input->byte() % 16 == 1)
        return fail_with(ENODEV);
    world.camera_open = true;
    return CAMERA_FD;
}

extern "C" int close(int fd)
{
    bool *open_flag = fd == CAMERA_FD   ? &world.camera_open
                      : fd == SOCKET_FD ? &world.socket_open
                                        : nullptr;
    if (!open_flag || !*open_flag)
        fuzz::fault("close of a descriptor that is not open");
    *open_flag = false;
    return 0;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (fd == CAMERA_FD && world.camera_open)
        return camera_ioctl(request, static_cast<uint8_t *>(arg));
    if (fd == PANEL_FD)
        return panel_ioctl(request, arg);
    fuzz::fault("ioctl on a descriptor that is not open");
}

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    if (fd != CAMERA_FD || !world.camera_open)
        fuzz::fault("read of a descriptor that is not the open camera");
    if (!inside_imgbuf(buf, count))
        fuzz::fault("a frame read outside imgbuf");
    if (!world.frame_ready || world.delivered + count > world.frame_size)
        fuzz::fault("a read that asks for more than the rest of the ready frame");
    uint8_t how = input->byte();
    if (how % 8 == 1)
        return fail_with(EIO);
    if (how % 8 == 2)
        return 0; // the frame ends early
    size_t n = how % 4 == 0 ? count : std::min<size_t>(count, how * 97u);
    std::memset(buf, how, n);
    world.delivered += static_cast<uint32_t>(n);
    return static_cast<ssize_t>(n);
}

extern "C" int socket(int, int, int) noexcept
{
    if (input->byte() % 16 == 1)
        return fail_with(EMFILE);
    world.socket_open = true;
    return SOCKET_FD;
}

extern "C" int connect(int fd, const struct sockaddr *, socklen_t)
{
    if (fd != SOCKET_FD || !world.socket_open)
        fuzz::fault("connect of a descriptor that is not the socket");
    return input->byte() % 16 == 1 ? fail_with(ECONNREFUSED) : 0;
}

// A look at the connection during the frame wait: nothing taken; closed, failed, a byte
// waiting or nothing yet.
ssize_t peek(void *buf, size_t count, int flags)
{
    if ((flags & MSG_DONTWAIT) == 0)
        fuzz::fault("a look at the connection that could block");
    if (count == 0)
        fuzz::fault("a look at the connection for no bytes");
    uint8_t how = input->empty() ? 1 : input->byte() % 16;
    switch (how) {
    case 0:
        std::memset(buf, 0, 1);
        return 1;
    case 1:
    case 2:
        // From here on the connection stays as this look found it.
        world.pc_gone = how == 1 ? -1 : ECONNRESET;
        world.capture_waits = false;
        return how == 1 ? 0 : fail_with(ECONNRESET);
    case 3:
        return fail_with(EINTR);
    default:
        return fail_with(EAGAIN);
    }
}

extern "C" ssize_t recv(int fd, void *buf, size_t count, int flags)
{
    if (fd != SOCKET_FD || !world.socket_open)
        fuzz::fault("recv on a descriptor that is not the socket");
    if ((flags & MSG_PEEK) != 0)
        return peek(buf, count, flags);
    if (world.capture_waits)
        fuzz::fault("a message read while a capture waits for its frame");
    if (world.pc_gone != 0)
        return world.pc_gone < 0 ? 0 : fail_with(world.pc_gone);
    if (input->empty())
        return 0; // the PC has closed the connection
    uint8_t how = input->byte();
    if (how == 0xff)
        return fail_with(ECONNRESET);
    auto piece = input->take(std::min<size_t>(count, 1u + how % 8u));
    if (piece.empty())
        return 0;
    std::memcpy(buf, piece.data(), piece.size());
    return static_cast<ssize_t>(piece.size());
}

extern "C" ssize_t send(int fd, const void *buf, size_t count, int)
{
    if (fd != SOCKET_FD || !world.socket_open)
        fuzz::fault("send on a descriptor that is not the socket");
    if (!inside_imgbuf(buf, count))
        fuzz::fault("a frame sent from outside imgbuf");
    if (!world.frame_ready || world.delivered != world.frame_size)
        fuzz::fault("a frame went to the PC that the camera had not delivered whole");
    if (world.sent_of_frame + count > world.frame_size)
        fuzz::fault("more bytes sent than one frame");
    world.capture_waits = false; // the frame goes out, or its send fails: either ends the wait
    uint8_t how = input->byte();
    if (how % 16 == 1)
        return fail_with(EPIPE);
    size_t n = how % 16 == 2 ? (count + 1) / 2 : count;
    world.sent_of_frame += static_cast<uint32_t>(n);
    return static_cast<ssize_t>(n);
}

extern "C" int usleep(useconds_t)
{
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The console text of the stream is not for the fuzzer's log.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::FuzzInput in(data, size);
    input = &in;
    world = World{};
    // Every entry the operator is asked for finds the end of input at once.
    static char newline[] = "\n";
    FILE *console = fmemopen(newline, 1, "r");
    if (!console)
        return 0;
    FILE *saved = stdin;
    stdin = console;

    const int lcd = in.byte() & 1;
    ProcessImageFromEthernetToPC(PANEL_FD, lcd);
    if (world.camera_open || world.socket_open)
        fuzz::fault("the stream ended with the camera or the socket still open");

    stdin = saved;
    std::fclose(console);
    input = nullptr;
    return 0;
}
