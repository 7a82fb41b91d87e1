// The recording layer of vemo-mirror (mirror.h): every device operation of the program, with
// its answer, as two bus frames in a static buffer that a non-blocking socket empties towards
// the PC. Nothing here allocates, prints or waits for the PC during the program's run.
#include "mirror.h"

#include "bus_protocol.h"
#include "tobrin/camera.h"
#include "tobrin/codec.h"
#include "tobrin/mirror.h"
#include "tobrin/panel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

#ifdef MIRROR_IOCTL_INT_REQUEST
typedef int IoctlRequest; // musl's ioctl takes an int request
#else
typedef unsigned long IoctlRequest; // glibc's an unsigned long
#endif

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void *buf, size_t count);
ssize_t __real_write(int fd, const void *buf, size_t count);
int __real_ioctl(int fd, IoctlRequest request, ...);
int __real_usleep(useconds_t us);

int __wrap_open(const char *path, int flags, ...);
int __wrap_close(int fd);
ssize_t __wrap_read(int fd, void *buf, size_t count);
ssize_t __wrap_write(int fd, const void *buf, size_t count);
int __wrap_ioctl(int fd, IoctlRequest request, ...);
int __wrap_usleep(useconds_t us);
}

namespace
{

enum MirrorState { MIRROR_OFF, MIRROR_CONNECTING, MIRROR_ON };

// The devices the program holds open: their bus number and, for reads, the running hash
// of the frame being read (FNV-1a, the trace's frame hash).
#define MIRROR_MAX_DEVICES 16
struct OpenDevice {
    int fd;
    uint8_t bus;
    uint64_t frame_hash;
};

// The argument record of a request that goes both ways is copied before the driver
// overwrites it; no such request of the board is larger.
#define MIRROR_BOTH_WAYS_MAX 64u

#define FNV_OFFSET 0xcbf29ce484222325ull
#define FNV_PRIME 0x100000001b3ull

MirrorState state = MIRROR_OFF;
int sock = -1;
uint8_t buffer[MIRROR_BUFFER_SIZE];
size_t begin = 0; // bytes before begin have been sent
size_t end = 0;
uint64_t sent_ops = 0;
uint64_t dropped_ops = 0;
uint64_t reported_drops = 0;
struct timespec started;
uint64_t connect_deadline_us = 0;
OpenDevice devices[MIRROR_MAX_DEVICES];
uint8_t both_ways[MIRROR_BOTH_WAYS_MAX];

uint64_t board_time_us(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t s = (int64_t)now.tv_sec - (int64_t)started.tv_sec;
    int64_t ns = (int64_t)now.tv_nsec - (int64_t)started.tv_nsec;
    int64_t us = s * 1000000 + ns / 1000;
    return us > 0 ? (uint64_t)us : 0;
}

void mirror_off(void)
{
    if (sock >= 0)
        __real_close(sock);
    sock = -1;
    state = MIRROR_OFF;
    begin = end = 0;
}

// A connect in progress ends: the PC took it, refused it, or took too long.
void check_connect(void)
{
    struct pollfd p = {sock, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            state = MIRROR_ON;
        else
            mirror_off();
    } else if (board_time_us() > connect_deadline_us) {
        mirror_off();
    }
}

// Hands the PC what its socket takes now, never waiting.
void pump(void)
{
    if (state == MIRROR_CONNECTING)
        check_connect();
    while (state == MIRROR_ON && begin < end) {
        ssize_t n = send(sock, buffer + begin, end - begin, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            begin += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            mirror_off(); // the PC went away: the program goes on without its mirror
        }
    }
    if (begin == end)
        begin = end = 0;
}

// Room for n more bytes at the buffer's end, moving what waits to the front if need be.
int make_room(size_t n)
{
    if (MIRROR_BUFFER_SIZE - end >= n)
        return 1;
    if (begin > 0) {
        memmove(buffer, buffer + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    return MIRROR_BUFFER_SIZE - end >= n;
}

void put_frame(const struct BusMessage *m)
{
    bus_encode_header(buffer + end, m);
    end += BUS_FRAME_HEADER_SIZE;
    if (m->data_len > 0) {
        memcpy(buffer + end, m->data, m->data_len);
        end += m->data_len;
    }
}

size_t frame_size(const struct BusMessage *m)
{
    return BUS_FRAME_HEADER_SIZE + m->data_len;
}

struct BusMessage message(uint8_t type)
{
    struct BusMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    return m;
}

// The greeting: the protocol version, the build's options and the operations dropped so far.
void put_hello(void)
{
    struct BusMessage hello = message(BUS_HELLO);
    hello.value = BUS_VERSION;
#ifdef TOBRIN_MIRROR_FRAMES
    hello.request = TOBRIN_MIRROR_WHOLE_FRAMES;
#endif
    hello.ret = dropped_ops > 0x7fffffffu ? 0x7fffffff : (int32_t)dropped_ops;
    put_frame(&hello);
    reported_drops = dropped_ops;
}

// One operation: what the program asked and what it was answered, both frames or none.
void record(struct BusMessage *op, struct BusMessage *reply)
{
    pump();
    if (state == MIRROR_OFF)
        return;
    if (dropped_ops > reported_drops && make_room(BUS_FRAME_HEADER_SIZE))
        put_hello();
    const size_t need = frame_size(op) + frame_size(reply);
    if (op->data_len > BUS_MAX_DATA || reply->data_len > BUS_MAX_DATA || !make_room(need)) {
        ++dropped_ops;
        return;
    }
    put_frame(op);
    put_frame(reply);
    ++sent_ops;
    pump();
}

struct BusMessage reply_of(int fd, long ret, int err, uint64_t t)
{
    struct BusMessage r = message(BUS_REPLY);
    r.request = (uint32_t)fd;
    r.ret = ret < 0 ? -err : (int32_t)ret;
    r.value = t;
    return r;
}

OpenDevice *device_of(int fd)
{
    if (fd < 0 || state == MIRROR_OFF)
        return 0;
    for (int i = 0; i < MIRROR_MAX_DEVICES; ++i)
        if (devices[i].bus != 0 && devices[i].fd == fd)
            return &devices[i];
    return 0;
}

void remember(int fd, uint8_t bus)
{
    for (int i = 0; i < MIRROR_MAX_DEVICES; ++i) {
        if (devices[i].bus == 0) {
            devices[i].fd = fd;
            devices[i].bus = bus;
            devices[i].frame_hash = FNV_OFFSET;
            return;
        }
    }
}

uint64_t fnv1a64(uint64_t h, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= FNV_PRIME;
    }
    return h;
}

void put_le64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

// A camera request that begins a new frame: the hash of the frame being read starts afresh.
void note_camera_answer(OpenDevice *d, uint32_t request, int ret, const uint8_t *out)
{
    if (d->bus != 2 || ret < 0)
        return;
    if (request == CCM_START ||
        (request == CCM_GET_STATUS && out[CCM_OFF_STATUS] == CCM_STATUS_READY))
        d->frame_hash = FNV_OFFSET;
}

void finish(void)
{
    if (state == MIRROR_OFF)
        return;
    if (dropped_ops > reported_drops && make_room(BUS_FRAME_HEADER_SIZE))
        put_hello();
    const uint64_t until = board_time_us() + (uint64_t)MIRROR_FINAL_FLUSH_MS * 1000u;
    pump();
    while (state != MIRROR_OFF && begin < end && board_time_us() < until) {
        struct pollfd p = {sock, POLLOUT, 0};
        poll(&p, 1, 10);
        pump();
    }
    mirror_off();
}

} // namespace

extern "C" {

struct MirrorCounts mirror_counts(void)
{
    struct MirrorCounts c;
    c.sent_ops = sent_ops;
    c.dropped_ops = dropped_ops;
    c.buffered = end - begin;
    c.connected = state == MIRROR_ON;
    return c;
}

uint8_t mirror_bus_of_node(const char *path)
{
    // The bus numbers of tobrin/devices.h (a unit test holds them equal).
    if (strcmp(path, TOBRIN_PANEL_NODE) == 0)
        return 1;
    if (strcmp(path, TOBRIN_CAMERA_NODE) == 0)
        return 2;
    if (strcmp(path, TOBRIN_CODEC_NODE) == 0)
        return 3;
    return 0;
}

const char *mirror_address_of(char **argv, const char *default_address)
{
    const char *address = default_address;
    if (argv == 0 || argv[0] == 0)
        return address;
    for (int k = 1; argv[k] != 0; ++k) {
        if (argv[k][0] == '-' && argv[k][1] == 'i' && argv[k + 1] != 0)
            address = argv[++k];
    }
    return address;
}

void mirror_start(const char *pc_address)
{
    clock_gettime(CLOCK_MONOTONIC, &started);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(TOBRIN_MIRROR_PORT);
    if (pc_address == 0 || inet_pton(AF_INET, pc_address, &to.sin_addr) != 1)
        return;
    sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return;
    fcntl(sock, F_SETFD, FD_CLOEXEC);
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    state = MIRROR_CONNECTING;
    connect_deadline_us = board_time_us() + (uint64_t)MIRROR_CONNECT_MS * 1000u;
    if (connect(sock, (const struct sockaddr *)&to, sizeof to) == 0)
        state = MIRROR_ON;
    else if (errno != EINPROGRESS)
        return mirror_off(); // nobody listens: the program runs as vemo
    put_hello();
    atexit(finish);
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    unsigned mode = (flags & O_CREAT) ? va_arg(ap, unsigned) : 0u;
    va_end(ap);
    const int fd = __real_open(path, flags, mode);
    const int err = errno;
    const uint8_t bus =
        state != MIRROR_OFF && (fd >= 0 || err != EFAULT) ? mirror_bus_of_node(path) : 0;
    if (bus != 0) {
        const uint64_t t = board_time_us();
        if (fd >= 0)
            remember(fd, bus);
        struct BusMessage op = message(BUS_OPEN);
        op.dev = bus;
        op.value = (uint64_t)(unsigned)flags;
        struct BusMessage reply = reply_of(fd, fd, err, t);
        record(&op, &reply);
    }
    errno = err;
    return fd;
}

int __wrap_close(int fd)
{
    OpenDevice *d = device_of(fd);
    const int ret = __real_close(fd);
    const int err = errno;
    if (d != 0) {
        d->bus = 0; // the descriptor is gone whatever the result
        struct BusMessage op = message(BUS_CLOSE);
        struct BusMessage reply = reply_of(fd, ret, err, board_time_us());
        record(&op, &reply);
    }
    errno = err;
    return ret;
}

ssize_t __wrap_read(int fd, void *buf, size_t count)
{
    OpenDevice *d = device_of(fd);
    const ssize_t ret = __real_read(fd, buf, count);
    const int err = errno;
    if (d != 0) {
        struct BusMessage op = message(BUS_READ);
        op.value = count;
        struct BusMessage reply = reply_of(fd, (long)ret, err, board_time_us());
        uint8_t hash[8];
        if (ret > 0) {
#ifdef TOBRIN_MIRROR_FRAMES
            reply.data = (const uint8_t *)buf;
            reply.data_len = (uint32_t)ret;
#else
            d->frame_hash = fnv1a64(d->frame_hash, (const uint8_t *)buf, (size_t)ret);
            put_le64(hash, d->frame_hash);
            reply.data = hash;
            reply.data_len = sizeof hash;
#endif
        }
        record(&op, &reply);
    }
    errno = err;
    return ret;
}

ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    OpenDevice *d = device_of(fd);
    const ssize_t ret = __real_write(fd, buf, count);
    const int err = errno;
    if (d != 0) {
        struct BusMessage op = message(BUS_WRITE);
        op.value = count;
        if (ret >= 0 || err != EFAULT) {
            op.data = (const uint8_t *)buf;
            op.data_len = (uint32_t)(count < BUS_MAX_DATA ? count : BUS_MAX_DATA);
        }
        struct BusMessage reply = reply_of(fd, (long)ret, err, board_time_us());
        record(&op, &reply);
    }
    errno = err;
    return ret;
}

int __wrap_ioctl(int fd, IoctlRequest request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    OpenDevice *d = device_of(fd);
    if (d == 0)
        return __real_ioctl(fd, request, arg);

    const uint32_t req = (uint32_t)request;
    const uint32_t dir = tobrin_ioc_dir(req);
    const uint32_t size = tobrin_ioc_size(req);
    // What the program wrote; a record the driver also writes is copied before the call.
    const int both = (dir & TOBRIN_IOC_WRITE) && (dir & TOBRIN_IOC_READ) && size > 0 &&
                     size <= MIRROR_BOTH_WAYS_MAX;
    if (both)
        memcpy(both_ways, arg, size);
    const int ret = __real_ioctl(fd, request, arg);
    const int err = errno;
    const uint64_t t = board_time_us();

    struct BusMessage op = message(BUS_IOCTL);
    op.request = req;
    op.value = (uint64_t)(uintptr_t)arg;
    if ((dir & TOBRIN_IOC_WRITE) && size > 0 && (ret >= 0 || err != EFAULT)) {
        op.data = both ? both_ways : (const uint8_t *)arg;
        op.data_len = both || !(dir & TOBRIN_IOC_READ) ? size : 0;
    }
    struct BusMessage reply = reply_of(fd, ret, err, t);
    if ((dir & TOBRIN_IOC_READ) && size > 0 && ret >= 0) {
        reply.data = (const uint8_t *)arg;
        reply.data_len = size;
        note_camera_answer(d, req, ret, reply.data);
    }
    record(&op, &reply);
    errno = err;
    return ret;
}

int __wrap_usleep(useconds_t us)
{
    const uint64_t t = board_time_us();
    const int ret = __real_usleep(us);
    const int err = errno;
    if (state != MIRROR_OFF) {
        struct BusMessage op = message(BUS_SLEEP);
        op.value = us;
        struct BusMessage reply = reply_of(-1, ret, err, t);
        record(&op, &reply);
    }
    errno = err;
    return ret;
}

} // extern "C"
