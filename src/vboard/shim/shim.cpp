// The LD_PRELOAD shim of the virtual board: opening /dev/lcd, /dev/cmos or /dev/codec gives
// a Unix socket connected to the board (address in VBOARD_BUS), and ioctl, read, write and
// close on such a descriptor travel over it as bus messages. It knows no device: argument
// bytes are copied in and out by the direction and size encoded in the request, as a kernel
// does. A TCP connect to the PC App's port goes where the board says (its own PC App).
// Every other path, descriptor and connection goes straight to the C library.
//
// C-style on purpose: no C++ runtime, no exceptions, no static constructors, so the same
// code builds for the ARM board's C library and runs under qemu-arm.
#include "bus_answers.h"
#include "bus_protocol.h"
#include "tobrin/camera.h"
#include "tobrin/devices.h"
#include "tobrin/ioctl_code.h"
#include "tobrin/mirror.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

// musl's headers make the 64-bit names macros of the plain ones; the shim exports both, as
// musl's own library does.
#undef open64
#undef openat64
SHIM_EXPORT int open64(const char *path, int flags, ...);
SHIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...);

// glibc declares ioctl(int, unsigned long, ...) noexcept, musl ioctl(int, int, ...): the
// build probes which. Request numbers are 32 bits either way.
#ifdef VBOARD_IOCTL_INT_REQUEST
typedef int ioctl_request;
#define SHIM_IOCTL_NOEXCEPT
#else
typedef unsigned long ioctl_request;
#define SHIM_IOCTL_NOEXCEPT noexcept
#endif

// Entry points that _FORTIFY_SOURCE builds call; the headers declare them only then.
SHIM_EXPORT int __open_2(const char *path, int flags);
SHIM_EXPORT int __open64_2(const char *path, int flags);
SHIM_EXPORT int __openat_2(int dirfd, const char *path, int flags);
SHIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags);
SHIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen);
#ifdef VBOARD_HAVE_IOCTL_TIME64
SHIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) noexcept;
#endif

namespace
{

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);
typedef int (*ioctl_fn)(int, ioctl_request, ...);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef int (*close_fn)(int);
typedef int (*usleep_fn)(useconds_t);
typedef int (*connect_fn)(int, const struct sockaddr *, socklen_t);
typedef void (*chk_fail_fn)(void);

// The C library's own functions, found once behind this library.
struct RealCalls {
    open_fn open;
    open_fn open64;
    openat_fn openat;
    openat_fn openat64;
    open2_fn open_2;
    open2_fn open64_2;
    openat2_fn openat_2;
    openat2_fn openat64_2;
    ioctl_fn ioctl;
    ioctl_fn ioctl_time64;
    read_fn read;
    read_chk_fn read_chk;
    write_fn write;
    close_fn close;
    usleep_fn usleep;
    connect_fn connect;
    chk_fail_fn chk_fail; // glibc's report of a fortified call's overflow; musl has none
};

RealCalls real;
int real_resolved;

void *next_symbol(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

void shim_resolve(void)
{
    if (real_resolved)
        return;
    int saved = errno;
    real.open = (open_fn)next_symbol("open");
    real.open64 = (open_fn)next_symbol("open64");
    real.openat = (openat_fn)next_symbol("openat");
    real.openat64 = (openat_fn)next_symbol("openat64");
    real.open_2 = (open2_fn)next_symbol("__open_2");
    real.open64_2 = (open2_fn)next_symbol("__open64_2");
    real.openat_2 = (openat2_fn)next_symbol("__openat_2");
    real.openat64_2 = (openat2_fn)next_symbol("__openat64_2");
    real.ioctl = (ioctl_fn)next_symbol("ioctl");
    real.ioctl_time64 = (ioctl_fn)next_symbol("__ioctl_time64");
    real.read = (read_fn)next_symbol("read");
    real.read_chk = (read_chk_fn)next_symbol("__read_chk");
    real.write = (write_fn)next_symbol("write");
    real.close = (close_fn)next_symbol("close");
    real.usleep = (usleep_fn)next_symbol("usleep");
    real.connect = (connect_fn)next_symbol("connect");
    real.chk_fail = (chk_fail_fn)next_symbol("__chk_fail");
    real_resolved = 1;
    errno = saved;
}

// This process's id, asked once and again in a child after fork: the answers page names the
// one process that answers for the board.
pid_t own_pid;

void forget_own_pid(void)
{
    own_pid = 0;
}

pid_t shim_pid(void)
{
    if (own_pid == 0)
        own_pid = getpid();
    return own_pid;
}

__attribute__((constructor)) void shim_init(void)
{
    shim_resolve();
    pthread_atfork(0, 0, forget_own_pid);
}

// The largest errno a result may carry (the kernel's own bound).
#define SHIM_MAX_ERRNO 4095

// Descriptors that are bus connections, with the device behind each.
#define SHIM_MAX_FDS 1024
unsigned char bus_fd_dev[SHIM_MAX_FDS];
uint32_t bus_fd_token[SHIM_MAX_FDS]; // a connection's answers-page token, 0: none
// The connection for usleep, opened at the first sleep.
int sleep_fd = -1;
int sleep_failed;

// The board's memory file of a bus connection, in which the board hands out what a read
// gets (the camera's frames): its descriptor plus one (0: none; static memory starts so)
// and its identity, so that a descriptor the program closed or replaced is never read as if
// it were still the file.
struct MemoryFile {
    int fd_plus_one;
    dev_t dev;
    ino_t ino;
};
struct MemoryFile bus_fd_memory[SHIM_MAX_FDS];
unsigned char is_memory_fd[SHIM_MAX_FDS]; // descriptors that hold a memory file of ours

int bus_dev_of(int fd)
{
    if (fd < 0 || fd >= SHIM_MAX_FDS)
        return BUS_DEV_NONE;
    return bus_fd_dev[fd];
}

// Forgets the memory file held under descriptor mfd (the program closed or reused it).
void forget_memory_fd(int mfd)
{
    if (mfd < 0 || mfd >= SHIM_MAX_FDS || !is_memory_fd[mfd])
        return;
    is_memory_fd[mfd] = 0;
    for (int fd = 0; fd < SHIM_MAX_FDS; ++fd)
        if (bus_fd_memory[fd].fd_plus_one == mfd + 1)
            bus_fd_memory[fd].fd_plus_one = 0;
}

// A descriptor the C library just handed out cannot still be one of ours.
void forget_fd(int fd)
{
    if (fd >= 0 && fd < SHIM_MAX_FDS) {
        bus_fd_dev[fd] = BUS_DEV_NONE;
        bus_fd_token[fd] = 0;
        forget_memory_fd(fd);
    }
}

// The bus number of the device node a path names, or BUS_DEV_NONE; probes the path safely
// first (a bad pointer is left to the C library, which answers EFAULT).
int node_of_path(const char *path);

// --- Probing the program's memory without touching it -----------------------------------

// A pipe through which one byte of every page of a range is written and read back:
// the kernel's own copies fail with EFAULT on memory that is not readable or writable.
int probe_pipe[2] = {-1, -1};
long page_size;

#define PROBE_MAX_IOV 80

int probe_setup(void)
{
    if (probe_pipe[0] >= 0)
        return 0;
    if (pipe2(probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        probe_pipe[0] = probe_pipe[1] = -1;
        return -EIO;
    }
    page_size = sysconf(_SC_PAGESIZE);
    if (page_size < 512)
        page_size = 4096;
    return 0;
}

void probe_drain(size_t n)
{
    unsigned char scratch[PROBE_MAX_IOV];
    while (n > 0) {
        struct iovec iov = {scratch, n < sizeof scratch ? n : sizeof scratch};
        ssize_t r = readv(probe_pipe[0], &iov, 1);
        if (r <= 0)
            break;
        n -= (size_t)r;
    }
}

// Ranges of pages found readable (and writable) before: a program passes the same
// buffers again and again (its frame buffer, its records), and each is checked once. A
// range that was unmapped since is not found out here, but where the kernel copies (the
// reply's data, a read from the memory file) it still answers EFAULT, never a crash.
#define PROBED_RANGES 8
struct ProbedRange {
    unsigned long first_page;
    unsigned long last_page; // 0 with first_page 0: an empty slot
    int writable;
};
struct ProbedRange probed[PROBED_RANGES];
unsigned probed_next;

int probed_before(unsigned long first, unsigned long last, int need_write)
{
    for (const ProbedRange &r : probed)
        if (r.last_page != 0 && r.first_page <= first && last <= r.last_page &&
            (r.writable || !need_write))
            return 1;
    return 0;
}

void remember_probed(unsigned long first, unsigned long last, int writable)
{
    struct ProbedRange *r = &probed[probed_next++ % PROBED_RANGES];
    r->first_page = first;
    r->last_page = last;
    r->writable = writable;
}

// Forgets what was found of the pages of [p, p + n): the kernel found a fault there.
void forget_probed(const void *p, size_t n)
{
    unsigned long start = (unsigned long)p, last = start + (n ? n - 1 : 0);
    unsigned long ps = (unsigned long)page_size;
    for (ProbedRange &r : probed)
        if (r.last_page != 0 && r.first_page <= last && start <= r.last_page + (ps - 1))
            r.first_page = r.last_page = 0;
}

// 0 when all n bytes at p can be read (and written, with need_write), -EFAULT when not,
// -EIO when the check cannot run (no pipe to be had). The bytes keep their values: each
// probed byte is written back as it was read.
int probe_pages(const void *p, size_t n, int need_write)
{
    if (n == 0)
        return 0;
    if (p == 0)
        return -EFAULT;
    if (probe_setup() != 0)
        return -EIO;
    struct iovec iov[PROBE_MAX_IOV];
    unsigned long start = (unsigned long)p;
    unsigned long last = start + n - 1;
    if (last < start)
        return -EFAULT;
    unsigned long ps = (unsigned long)page_size;
    size_t count = 0;
    for (unsigned long page = start & ~(ps - 1);; page += ps) {
        if (count == PROBE_MAX_IOV)
            return -EFAULT; // larger than any request the bus carries
        unsigned long at = page < start ? start : page;
        iov[count].iov_base = (void *)at;
        iov[count].iov_len = 1;
        ++count;
        if (page >= (last & ~(ps - 1)))
            break;
    }
    ssize_t w = writev(probe_pipe[1], iov, (int)count);
    if (w != (ssize_t)count) {
        probe_drain(w > 0 ? (size_t)w : 0);
        return -EFAULT;
    }
    if (!need_write) {
        probe_drain(count);
        return 0;
    }
    ssize_t r = readv(probe_pipe[0], iov, (int)count);
    if (r != (ssize_t)count) {
        probe_drain(count - (r > 0 ? (size_t)r : 0));
        return -EFAULT;
    }
    return 0;
}

// probe_pages, unless the pages of [p, p + n) were found good before; probe_pages keeps every
// check of the range itself (empty, null, wrapping, no pipe).
int probe_range(const void *p, size_t n, int need_write)
{
    const unsigned long start = (unsigned long)p, last = start + n - 1;
    const unsigned long page_mask = ~((unsigned long)page_size - 1);
    // Nothing is remembered before the first probe has set page_size.
    if (n != 0 && p != 0 && last >= start &&
        probed_before(start & page_mask, last & page_mask, need_write))
        return 0;
    int r = probe_pages(p, n, need_write);
    if (r == 0 && n != 0)
        remember_probed(start & page_mask, last & page_mask, need_write);
    return r;
}

// The shim reads a path's bytes itself, so its pages are checked every time, never taken
// from what was found before.
int node_of_path(const char *path)
{
    if (path == 0 || probe_pages(path, 1, 0) != 0)
        return BUS_DEV_NONE;
    for (const TobrinDevice &d : TOBRIN_DEVICES) {
        size_t len = strlen(d.node);
        // Compare byte by byte, probing each page crossing, so a short path at the end of
        // a mapping cannot fault.
        size_t k = 0;
        for (; k <= len; ++k) {
            const char *c = path + k;
            if (k > 0 && ((unsigned long)c & ((unsigned long)page_size - 1)) == 0 &&
                probe_pages(c, 1, 0) != 0)
                break;
            if (*c != d.node[k])
                break;
        }
        if (k == len + 1)
            return d.bus;
    }
    return BUS_DEV_NONE;
}

// After every reply the board's answers page is as the board stands (defined below).
void answers_resync(void);

// --- The bus connection -------------------------------------------------------------

// Sends the iovecs whole. -EFAULT when the kernel could not read the program's bytes and
// nothing went out (*sent says how much did), -EIO when the bus failed.
int send_all(int fd, struct iovec *iov, int n, size_t *sent)
{
    *sent = 0;
    while (n > 0) {
        struct msghdr mh;
        memset(&mh, 0, sizeof mh);
        mh.msg_iov = iov;
        mh.msg_iovlen = (size_t)n;
        ssize_t w = sendmsg(fd, &mh, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno == EFAULT ? -EFAULT : -EIO;
        }
        size_t done = (size_t)w;
        *sent += done;
        while (n > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --n;
        }
        if (n > 0) {
            iov->iov_base = (char *)iov->iov_base + done;
            iov->iov_len -= done;
        }
    }
    return 0;
}

// Receives n bytes into buf; *got counts those that came. 0, -EFAULT when buf could not
// be written, -EIO when the bus failed.
int recv_all(int fd, void *buf, size_t n, size_t *got)
{
    char *p = (char *)buf;
    *got = 0;
    while (*got < n) {
        ssize_t r = recv(fd, p + *got, n - *got, MSG_WAITALL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno == EFAULT ? -EFAULT : -EIO;
        }
        if (r == 0)
            return -EIO;
        *got += (size_t)r;
    }
    return 0;
}

int recv_discard(int fd, size_t n)
{
    unsigned char scratch[256];
    while (n > 0) {
        size_t got;
        int r = recv_all(fd, scratch, n < sizeof scratch ? n : sizeof scratch, &got);
        if (r != 0)
            return r;
        n -= got;
    }
    return 0;
}

// What came back for one request.
// The most descriptors a reply passes: an open's memory file and answers page.
#define SHIM_PASSED_FDS 2

struct BusAnswer {
    struct BusMessage m;            // the reply's header
    size_t data_len;                // bytes of data that came with it, in the caller's buffer
    int passed_fd[SHIM_PASSED_FDS]; // descriptors that came with it, in order, or -1
};

// The descriptors an SCM_RIGHTS message carried into fds (extra ones are closed).
void passed_descriptors(struct msghdr *mh, int *fds)
{
    int n_kept = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int got;
            memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            if (n_kept < SHIM_PASSED_FDS)
                fds[n_kept++] = got;
            else
                real.close(got);
        }
    }
}

// Receives the reply's header and as much of its data as came with it in one call, into
// header and out (at most out_cap bytes); returns the bytes into out, or -EIO. When out
// cannot take them, the kernel gives nothing of the message: the header alone is received
// then, and *out_faulted set.
long recv_header(int fd, uint8_t header[BUS_FRAME_HEADER_SIZE], void *out, size_t out_cap,
                 int *passed_fd, int *out_faulted)
{
    size_t got = 0;
    alignas(struct cmsghdr) char control[CMSG_SPACE(SHIM_PASSED_FDS * sizeof(int))];
    *out_faulted = 0;
    while (got < BUS_FRAME_HEADER_SIZE) {
        struct iovec iov[2] = {{header + got, BUS_FRAME_HEADER_SIZE - got}, {out, out_cap}};
        struct msghdr mh;
        memset(&mh, 0, sizeof mh);
        mh.msg_iov = iov;
        mh.msg_iovlen = out_cap > 0 ? 2 : 1;
        if (passed_fd && *passed_fd < 0) {
            mh.msg_control = control;
            mh.msg_controllen = sizeof control;
        }
        ssize_t r = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EFAULT && out_cap > 0) {
            out_cap = 0;
            *out_faulted = 1;
            continue;
        }
        if (r <= 0)
            return -EIO;
        if (passed_fd && *passed_fd < 0 && mh.msg_controllen > 0)
            passed_descriptors(&mh, passed_fd);
        got += (size_t)r;
    }
    return (long)(got - BUS_FRAME_HEADER_SIZE);
}

// Waits for the reply to a request: its header, then its data (at most out_cap bytes) into
// out, and a passed descriptor when take_fd. 0, or -EIO when the bus itself failed, -EFAULT
// when out could not be written (the rest of the reply's data is thrown away).
int bus_receive(int fd, void *out, size_t out_cap, int take_fd, struct BusAnswer *a)
{
    uint8_t reply[BUS_FRAME_HEADER_SIZE];
    for (int i = 0; i < SHIM_PASSED_FDS; ++i)
        a->passed_fd[i] = -1;
    a->data_len = 0;
    int faulted;
    long came = recv_header(fd, reply, out, out_cap, take_fd ? a->passed_fd : 0, &faulted);
    long body_len = came < 0 ? -1 : bus_decode_prefix(reply);
    if (body_len < 0 ||
        bus_decode_header(reply + BUS_PREFIX_SIZE, BUS_HEADER_SIZE, (uint32_t)body_len, &a->m) !=
            0 ||
        a->m.type != BUS_REPLY || (size_t)came > a->m.data_len)
        return -EIO;
    size_t rest = a->m.data_len - (size_t)came;
    if (faulted || a->m.data_len > out_cap) {
        recv_discard(fd, rest);
        return faulted ? -EFAULT : -EIO;
    }
    size_t got;
    int r = recv_all(fd, (char *)out + came, rest, &got);
    if (r == -EFAULT) {
        recv_discard(fd, rest - got);
        return -EFAULT;
    }
    if (r != 0)
        return -EIO;
    a->data_len = a->m.data_len;
    return 0;
}

// Sends one message with data_len bytes from data and waits for the reply, whose data (at
// most out_cap bytes) lands in out. A message whose data the kernel could not read (a
// buffer unmapped since it was checked) goes again as a bad pointer, so that the board
// answers and traces EFAULT. Returns the reply's result, -EIO when the bus itself failed,
// -EFAULT when out could not be written; *a holds the reply.
long bus_call(int fd, struct BusMessage *m, const void *data, void *out, size_t out_cap,
              int take_fd, struct BusAnswer *a)
{
    uint8_t header[BUS_FRAME_HEADER_SIZE];
    bus_encode_header(header, m);
    struct iovec iov[2] = {{header, sizeof header}, {(void *)data, m->data_len}};
    size_t sent;
    int r = send_all(fd, iov, m->data_len > 0 ? 2 : 1, &sent);
    if (r == -EFAULT && sent == 0 && m->data_len > 0) {
        forget_probed(data, m->data_len);
        m->flags |= BUS_FLAG_BAD_POINTER;
        m->data_len = 0;
        out_cap = 0;
        bus_encode_header(header, m);
        struct iovec again = {header, sizeof header};
        r = send_all(fd, &again, 1, &sent);
    }
    if (r != 0) {
        // Part of a message went out: the board would take what comes next as its rest.
        if (sent > 0)
            shutdown(fd, SHUT_RDWR);
        return -EIO;
    }
    r = bus_receive(fd, out, out_cap, take_fd, a);
    if (r == -EFAULT)
        forget_probed(out, out_cap);
    if (r != 0)
        return r;
    answers_resync();
    // A failure is one errno, as a kernel gives it; anything below is a broken board.
    if (a->m.ret < -SHIM_MAX_ERRNO)
        return -EIO;
    return a->m.ret;
}

// A request without data in or out.
long bus_call_plain(int fd, struct BusMessage *m)
{
    struct BusAnswer a;
    return bus_call(fd, m, 0, 0, 0, 0, &a);
}

struct BusMessage bus_message(uint8_t type)
{
    struct BusMessage m;
    memset(&m, 0, sizeof m);
    m.type = type;
    return m;
}

// A new connection to the board, greeted. Returns the descriptor, -ENOENT when no board
// runs (VBOARD_BUS unset), or another -errno.
int bus_connect(int cloexec)
{
    const char *addr = getenv("VBOARD_BUS");
    if (addr == 0 || addr[0] == 0)
        return -ENOENT;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    size_t len = strlen(addr);
    if (len >= sizeof sa.sun_path)
        return -ENXIO;
    memcpy(sa.sun_path, addr, len + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | (cloexec ? SOCK_CLOEXEC : 0), 0);
    if (fd < 0)
        return -ENXIO;
    int r;
    do
        r = real.connect(fd, (struct sockaddr *)&sa, sizeof sa);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        real.close(fd);
        return -ENXIO;
    }
    // Room for the largest message, so that a write goes out in one piece.
    int room = (int)(BUS_FRAME_HEADER_SIZE + BUS_MAX_DATA);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    struct BusMessage hello = bus_message(BUS_HELLO);
    hello.value = BUS_VERSION;
    if (bus_call_plain(fd, &hello) != 0) {
        real.close(fd);
        return -ENXIO;
    }
    return fd;
}

// --- Answers prepared ahead ---------------------------------------------------------------
//
// The board's answers page (bus_answers.h): while the board names this process its owner,
// the requests it has prepared answers for are answered here, with no round trip, and each
// is posted to the page's ring with its answer; the board applies them in order before it
// serves the program's next request. The shim still knows no device: the page says which
// request of which device has which answer, which request hands out frames, and whether
// reads copy the held frame.

volatile uint32_t *answers; // the page, mapped once; 0: none
uint32_t ring_head;         // entries posted

// The frames as the board handed them out at the last reply, and since then as answered
// here: the held frame, how much of it was read, and the number of the next one.
struct FrameMirror {
    int valid;
    uint32_t holding;
    uint32_t complete;
    uint32_t held_offset;
    uint32_t held_size;
    uint32_t read_pos;
    uint32_t produced;
};
struct FrameMirror mirror;
int post_after_entry; // the board is told once the entry is in the ring

// The answer a call below gives when it did not answer: the board is asked.
#define NOT_ANSWERED (-0x10000L)
// How long the frame request waits for the board to make the next frame, in rounds of
// ANSWERS_WAIT_NS, before it asks the board itself.
#define ANSWERS_WAITS 5
#define ANSWERS_WAIT_NS 10000000L

uint32_t page_word(uint32_t at)
{
    return answers_load(answers + at);
}

void answers_resync(void)
{
    mirror.valid = 0;
    if (answers == 0)
        return;
    for (int tries = 0; tries < 1000; ++tries) {
        uint32_t seq = page_word(ANSWERS_W_SEQ);
        if (seq & 1u)
            continue; // the board rewrites it (a post of another connection): at once again
        struct FrameMirror m;
        m.valid = 1;
        m.holding = page_word(ANSWERS_W_HOLDING);
        m.complete = page_word(ANSWERS_W_COMPLETE);
        m.held_offset = page_word(ANSWERS_W_HELD_OFFSET);
        m.held_size = page_word(ANSWERS_W_HELD_SIZE);
        m.read_pos = page_word(ANSWERS_W_READ_POS);
        m.produced = page_word(ANSWERS_W_PRODUCED);
        if (page_word(ANSWERS_W_SEQ) == seq) {
            mirror = m;
            return;
        }
    }
}

// Maps the page an open's reply passed (one is enough: every open passes the same).
void keep_answers(int fd, int page)
{
    if (page < 0)
        return;
    if (answers == 0) {
        void *p = mmap(0, ANSWERS_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
        if (p != MAP_FAILED) {
            answers = (volatile uint32_t *)p;
            if (page_word(ANSWERS_W_MAGIC) != ANSWERS_MAGIC) {
                munmap(p, ANSWERS_PAGE_SIZE);
                answers = 0;
            } else {
                ring_head = page_word(ANSWERS_W_RING_HEAD);
            }
        }
    }
    real.close(page);
    (void)fd;
}

// Whether this process answers for the board now.
int answers_mine(int fd)
{
    return answers != 0 && mirror.valid && bus_fd_token[fd] != 0 &&
           page_word(ANSWERS_W_OWNER) == (uint32_t)shim_pid();
}

// Tells the board that entries wait in the ring; it needs no answer.
void answers_post(int fd)
{
    uint8_t header[BUS_FRAME_HEADER_SIZE];
    struct BusMessage m;
    memset(&m, 0, sizeof m);
    m.type = BUS_POST;
    bus_encode_header(header, &m);
    ssize_t r;
    do
        r = send(fd, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
}

int ring_has_room(int fd)
{
    if (ring_head - page_word(ANSWERS_W_RING_TAIL) < ANSWERS_RING_ENTRIES)
        return 1;
    answers_post(fd);
    return 0;
}

// One operation answered here, posted with its answer.
struct Posted {
    uint32_t kind;
    uint32_t request; // a read's count
    uint64_t arg;
    int32_t ret;
    uint32_t offset;
    uint8_t in[ANSWERS_SLOT_BYTES];
    uint8_t out[ANSWERS_SLOT_BYTES];
};

void post_entry(int fd, const struct Posted *p)
{
    volatile uint32_t *e =
        answers + ANSWERS_RING_FIRST + (ring_head % ANSWERS_RING_ENTRIES) * ANSWERS_ENTRY_WORDS;
    e[ANSWERS_E_KIND] = p->kind;
    e[ANSWERS_E_TOKEN] = bus_fd_token[fd];
    e[ANSWERS_E_REQUEST] = p->request;
    e[ANSWERS_E_ARG_LO] = (uint32_t)p->arg;
    e[ANSWERS_E_ARG_HI] = (uint32_t)(p->arg >> 32);
    e[ANSWERS_E_RET] = (uint32_t)p->ret;
    e[ANSWERS_E_OFFSET] = p->offset;
    answers_put_bytes(e + ANSWERS_E_IN, p->in, ANSWERS_SLOT_BYTES);
    answers_put_bytes(e + ANSWERS_E_OUT, p->out, ANSWERS_SLOT_BYTES);
    ++ring_head;
    answers_store(answers + ANSWERS_W_RING_HEAD, ring_head);
    // Woken once the ring is half full, so that it never stops the program.
    if (ring_head - page_word(ANSWERS_W_RING_TAIL) == ANSWERS_RING_ENTRIES / 2)
        answers_post(fd);
}

// n bytes from src to dst, copied by the kernel through the probe pipe, so that memory of
// the program's that cannot be read or written gives -EFAULT, never a crash.
int kernel_copy(void *dst, const void *src, size_t n)
{
    if (n == 0)
        return 0;
    // One call where the system lets a process copy within itself (qemu-arm may not).
    static int no_vm_copy;
    if (!no_vm_copy) {
        struct iovec local = {dst, n}, remote = {(void *)src, n};
        ssize_t c = process_vm_readv(shim_pid(), &local, 1, &remote, 1, 0);
        if (c == (ssize_t)n)
            return 0;
        if (c < 0 && errno == EFAULT)
            return -EFAULT;
        no_vm_copy = 1;
    }
    if (probe_setup() != 0)
        return -EIO;
    struct iovec from = {(void *)src, n}, to = {dst, n};
    ssize_t w = writev(probe_pipe[1], &from, 1);
    if (w != (ssize_t)n) {
        probe_drain(w > 0 ? (size_t)w : 0);
        return -EFAULT;
    }
    ssize_t r = readv(probe_pipe[0], &to, 1);
    if (r != (ssize_t)n) {
        probe_drain(n - (r > 0 ? (size_t)r : 0));
        return -EFAULT;
    }
    return 0;
}

// The slot holding request's answer for device dev, or 0.
const volatile uint32_t *answer_slot(int dev, uint32_t request)
{
    for (uint32_t k = 0; k < ANSWERS_SLOTS; ++k) {
        const volatile uint32_t *slot = answers + ANSWERS_W_SLOTS + k * ANSWERS_SLOT_WORDS;
        if (answers_load(slot) == (uint32_t)dev && answers_load(slot + 1) == request)
            return slot;
    }
    return 0;
}

// FUTEX_WAIT, the kernel's operation number: <linux/futex.h> is not among musl's headers, which
// the ARM shim is built against.
constexpr int FUTEX_WAIT_OPERATION = 0;

int futex_wait(volatile uint32_t *word, uint32_t value, long ns)
{
    // The kernel's timespec of this call: two longs on 32-bit ARM and on 64-bit machines
    // alike, whatever time_t the C library uses.
    struct {
        long sec;
        long nsec;
    } timeout = {0, ns};
    return (int)syscall(SYS_futex, word, FUTEX_WAIT_OPERATION, value, &timeout, 0, 0);
}

// The frame request: the held frame's "not yet" until it is read to its end, then the
// next frame once the board has made it (waiting for it a little), into out. 0, or
// NOT_ANSWERED when the board is to be asked.
long frame_answer(int fd, uint32_t dev, uint8_t *out)
{
    if (mirror.holding && !mirror.complete) {
        answers_get_bytes(answers + ANSWERS_W_FRAME_BUSY, out, ANSWERS_SLOT_BYTES);
        return 0;
    }
    for (int round = 0;; ++round) {
        uint32_t wake = page_word(ANSWERS_W_WAKE);
        if (!answers_mine(fd) || page_word(ANSWERS_W_FRAME_DEV) != dev)
            return NOT_ANSWERED;
        if (page_word(ANSWERS_W_NEXT_FRAME) == mirror.produced + 1) {
            mirror.held_offset = page_word(ANSWERS_W_NEXT_OFFSET);
            mirror.held_size = page_word(ANSWERS_W_NEXT_SIZE);
            mirror.holding = 1;
            mirror.complete = 0;
            mirror.read_pos = 0;
            ++mirror.produced;
            answers_get_bytes(answers + ANSWERS_W_FRAME_READY, out, ANSWERS_SLOT_BYTES);
            // The board makes the next frame while this one is read and sent.
            post_after_entry = 1;
            return 0;
        }
        if (round == ANSWERS_WAITS)
            return NOT_ANSWERED;
        if (round == 0)
            answers_post(fd); // the board makes the next frame once it has what came before
        futex_wait(answers + ANSWERS_W_WAKE, wake, ANSWERS_WAIT_NS);
    }
}

// An ioctl answered from the page, or NOT_ANSWERED. A pointer that fails its check is
// left to the board, which answers and traces EFAULT.
long answer_ioctl(int fd, uint32_t request, void *arg)
{
    if (!answers_mine(fd))
        return NOT_ANSWERED;
    const uint32_t dir = tobrin_ioc_dir(request), size = tobrin_ioc_size(request);
    const uint32_t dev = bus_fd_dev[fd];
    const volatile uint32_t *slot = answer_slot((int)dev, request);
    const int frames = slot == 0 && page_word(ANSWERS_W_FRAME_DEV) == dev &&
                       page_word(ANSWERS_W_FRAME_REQUEST) == request &&
                       page_word(ANSWERS_W_FRAME_ANSWER_SIZE) == size;
    if ((slot == 0 && !frames) || size > ANSWERS_SLOT_BYTES || !ring_has_room(fd))
        return NOT_ANSWERED;
    struct Posted p;
    memset(&p, 0, sizeof p);
    p.kind = ANSWERS_KIND_IOCTL;
    p.request = request;
    p.arg = (uint64_t)(unsigned long)arg;
    const int has_data = size > 0 && dir != TOBRIN_IOC_NONE;
    if (has_data && probe_range(arg, size, (dir & TOBRIN_IOC_READ) != 0) != 0)
        return NOT_ANSWERED;
    if (has_data && (dir & TOBRIN_IOC_WRITE) && kernel_copy(p.in, arg, size) != 0)
        return NOT_ANSWERED;
    if (slot != 0) {
        p.ret = (int32_t)answers_load(slot + 2);
        if (p.ret >= 0 && answers_load(slot + 3) != ((dir & TOBRIN_IOC_READ) ? size : 0))
            return NOT_ANSWERED;
        answers_get_bytes(slot + 4, p.out, ANSWERS_SLOT_BYTES);
    } else if (frame_answer(fd, dev, p.out) != 0) {
        return NOT_ANSWERED;
    }
    long r = p.ret;
    // Bytes that cannot reach the program give it EFAULT; the board has the operation as
    // done, as with a reply that could not be received.
    if (p.ret >= 0 && has_data && (dir & TOBRIN_IOC_READ) && kernel_copy(arg, p.out, size) != 0)
        r = -EFAULT;
    post_entry(fd, &p);
    if (post_after_entry) {
        post_after_entry = 0;
        answers_post(fd);
    }
    return r;
}

long read_memory(int memory, void *buf, long count, uint64_t offset);
int memory_of(int fd);

// A read of the held frame from the memory file, or NOT_ANSWERED.
long answer_read(int fd, void *buf, size_t count)
{
    if (!answers_mine(fd) || !(page_word(ANSWERS_W_FLAGS) & ANSWERS_READ))
        return NOT_ANSWERED;
    int memory = memory_of(fd);
    if (memory < 0 || probe_range(buf, count, 1) != 0 || !ring_has_room(fd))
        return NOT_ANSWERED;
    uint32_t n = 0;
    if (mirror.holding && !mirror.complete && mirror.read_pos <= mirror.held_size) {
        n = mirror.held_size - mirror.read_pos;
        if (n > count)
            n = (uint32_t)count;
    }
    struct Posted p;
    memset(&p, 0, sizeof p);
    p.kind = ANSWERS_KIND_READ;
    p.request = (uint32_t)count;
    p.ret = (int32_t)n;
    p.offset = mirror.held_offset + mirror.read_pos;
    long r = n > 0 ? read_memory(memory, buf, n, p.offset) : 0;
    post_entry(fd, &p);
    mirror.read_pos += n;
    if (n > 0 && mirror.read_pos == mirror.held_size)
        mirror.complete = 1;
    return r;
}

// --- The intercepted operations ----------------------------------------------------------

// errno as libc leaves it: untouched on success, set on failure.
long finish(long ret, int saved_errno)
{
    if (ret < 0) {
        errno = (int)-ret;
        return -1;
    }
    errno = saved_errno;
    return ret;
}

// Keeps the memory file that came with the open of bus connection fd, if it is one the
// shim can tell again later (its identity, and a descriptor below SHIM_MAX_FDS).
void keep_memory(int fd, int memory)
{
    struct stat st;
    if (memory < 0)
        return;
    if (memory >= SHIM_MAX_FDS || fstat(memory, &st) != 0) {
        real.close(memory);
        return;
    }
    bus_fd_memory[fd].fd_plus_one = memory + 1;
    bus_fd_memory[fd].dev = st.st_dev;
    bus_fd_memory[fd].ino = st.st_ino;
    is_memory_fd[memory] = 1;
}

// Lets go of the memory file of bus connection fd.
void drop_memory(int fd)
{
    int memory = bus_fd_memory[fd].fd_plus_one - 1;
    if (memory < 0)
        return;
    bus_fd_memory[fd].fd_plus_one = 0;
    is_memory_fd[memory] = 0;
    real.close(memory);
}

// The memory file of bus connection fd, checked to be the same file still; -1 when there is
// none (then the board sends what is read through the socket).
int memory_of(int fd)
{
    struct MemoryFile *f = &bus_fd_memory[fd];
    if (f->fd_plus_one == 0)
        return -1;
    struct stat st;
    if (fstat(f->fd_plus_one - 1, &st) != 0 || st.st_dev != f->dev || st.st_ino != f->ino) {
        forget_memory_fd(f->fd_plus_one - 1);
        return -1;
    }
    return f->fd_plus_one - 1;
}

int bus_open(int dev, int flags)
{
    int saved = errno;
    int fd = bus_connect((flags & O_CLOEXEC) != 0);
    if (fd < 0)
        return (int)finish(fd, saved);
    if (fd >= SHIM_MAX_FDS) {
        real.close(fd);
        return (int)finish(-EMFILE, saved);
    }
    struct BusMessage m = bus_message(BUS_OPEN);
    m.dev = (uint8_t)dev;
    m.flags = BUS_FLAG_MEMORY;
    const char *ahead = getenv("VBOARD_ANSWERS");
    if (ahead == 0 || strcmp(ahead, "0") != 0)
        m.flags |= BUS_FLAG_ANSWERS;
    m.request = (uint32_t)fd; // the descriptor the program gets (informative)
    m.value = (uint32_t)flags;
    struct BusAnswer a;
    long r = bus_call(fd, &m, 0, 0, 0, 1, &a);
    // The descriptors come in order: the memory file, then the answers page.
    int next = 0;
    int memory = r >= 0 && (a.m.flags & BUS_FLAG_MEMORY) ? a.passed_fd[next++] : -1;
    int page = r >= 0 && (a.m.flags & BUS_FLAG_ANSWERS) ? a.passed_fd[next++] : -1;
    for (int i = next; i < SHIM_PASSED_FDS; ++i)
        if (a.passed_fd[i] >= 0)
            real.close(a.passed_fd[i]);
    if (r < 0) {
        if (memory >= 0)
            real.close(memory);
        if (page >= 0)
            real.close(page);
        real.close(fd);
        return (int)finish(r, saved);
    }
    bus_fd_dev[fd] = (unsigned char)dev;
    bus_fd_token[fd] = page >= 0 ? (uint32_t)a.m.value : 0;
    keep_memory(fd, memory);
    keep_answers(fd, page);
    answers_resync();
    errno = saved;
    return fd;
}

// The device a path opens under the board, or BUS_DEV_NONE when the C library should
// open it (another path, or no board running).
int bus_node(const char *path)
{
    const char *addr = getenv("VBOARD_BUS");
    if (addr == 0 || addr[0] == 0)
        return BUS_DEV_NONE;
    return node_of_path(path);
}

int mode_needed(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return 1;
#endif
    return (flags & O_CREAT) != 0;
}

// The C library's open entry points in one openat-style shape. Each one the program calls
// is passed on as itself (a fortified one keeps its checks); a *64 name the C library
// lacks is its plain one, as file offsets are 64-bit there already.
typedef int (*real_open_fn)(int dirfd, const char *path, int flags, mode_t mode);

int call_open(int, const char *path, int flags, mode_t mode)
{
    return real.open(path, flags, mode);
}

int call_open64(int, const char *path, int flags, mode_t mode)
{
    return (real.open64 ? real.open64 : real.open)(path, flags, mode);
}

int call_openat(int dirfd, const char *path, int flags, mode_t mode)
{
    return real.openat(dirfd, path, flags, mode);
}

int call_openat64(int dirfd, const char *path, int flags, mode_t mode)
{
    return (real.openat64 ? real.openat64 : real.openat)(dirfd, path, flags, mode);
}

int call_open_2(int, const char *path, int flags, mode_t)
{
    return real.open_2(path, flags);
}

int call_open64_2(int, const char *path, int flags, mode_t)
{
    return (real.open64_2 ? real.open64_2 : real.open_2)(path, flags);
}

int call_openat_2(int dirfd, const char *path, int flags, mode_t)
{
    return real.openat_2(dirfd, path, flags);
}

int call_openat64_2(int dirfd, const char *path, int flags, mode_t)
{
    return (real.openat64_2 ? real.openat64_2 : real.openat_2)(dirfd, path, flags);
}

// Every open comes here: a device node of the board (always an absolute path, so dirfd
// does not matter) becomes a bus connection; any other path goes to the C library's entry
// point, and the descriptor it gives is not one of ours.
int shim_open(int dirfd, const char *path, int flags, mode_t mode, real_open_fn real_open)
{
    shim_resolve();
    int dev = bus_node(path);
    if (dev != BUS_DEV_NONE)
        return bus_open(dev, flags);
    int fd = real_open(dirfd, path, flags, mode);
    forget_fd(fd);
    return fd;
}

long bus_ioctl(int fd, unsigned long request, void *arg)
{
    int saved = errno;
    long here = answer_ioctl(fd, (uint32_t)request, arg);
    if (here != NOT_ANSWERED)
        return finish(here, saved);
    uint32_t req = (uint32_t)request;
    uint32_t dir = tobrin_ioc_dir(req);
    uint32_t size = tobrin_ioc_size(req);
    struct BusMessage m = bus_message(BUS_IOCTL);
    m.request = req;
    m.value = (uint64_t)(unsigned long)arg;
    const void *in = 0;
    size_t out_cap = 0;
    if (size > 0 && dir != TOBRIN_IOC_NONE) {
        int probe = probe_range(arg, size, (dir & TOBRIN_IOC_READ) != 0);
        if (probe == -EFAULT) {
            m.flags = BUS_FLAG_BAD_POINTER;
        } else if (probe != 0) {
            return finish(probe, saved); // the check itself could not run
        } else {
            if (dir & TOBRIN_IOC_WRITE) {
                in = arg;
                m.data_len = size;
            }
            if (dir & TOBRIN_IOC_READ)
                out_cap = size;
        }
    }
    struct BusAnswer a;
    long r = bus_call(fd, &m, in, arg, out_cap, 0, &a);
    return finish(r, saved);
}

// A read's answer from the memory file: the count bytes the board put there, copied by the
// kernel, which answers EFAULT for a buffer that cannot take them.
long read_memory(int memory, void *buf, long count, uint64_t offset)
{
    ssize_t n;
    do
        n = pread(memory, buf, (size_t)count, (off_t)offset);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EFAULT) {
        forget_probed(buf, (size_t)count);
        return -EFAULT;
    }
    return n == count ? count : -EIO;
}

ssize_t bus_read(int fd, void *buf, size_t count)
{
    int saved = errno;
    if (count > BUS_MAX_DATA)
        count = BUS_MAX_DATA;
    long here = answer_read(fd, buf, count);
    if (here != NOT_ANSWERED)
        return finish(here, saved);
    struct BusMessage m = bus_message(BUS_READ);
    m.value = count;
    int probe = probe_range(buf, count, 1);
    if (probe == -EFAULT)
        m.flags = BUS_FLAG_BAD_POINTER;
    else if (probe != 0)
        return finish(probe, saved);
    int memory = m.flags ? -1 : memory_of(fd);
    if (memory >= 0)
        m.flags |= BUS_FLAG_MEMORY;
    struct BusAnswer a;
    long r = bus_call(fd, &m, 0, buf, m.flags & BUS_FLAG_BAD_POINTER ? 0 : count, 0, &a);
    if (r > 0 && (a.m.flags & BUS_FLAG_MEMORY)) {
        if (memory < 0 || a.data_len != 0 || (size_t)r > count)
            r = -EIO; // data in a memory file this connection does not hold
        else
            r = read_memory(memory, buf, r, a.m.value);
    } else if (r > 0 && (size_t)r != a.data_len) {
        r = -EIO; // a read's count must be the bytes that came with it
    }
    return finish(r, saved);
}

ssize_t bus_write(int fd, const void *buf, size_t count)
{
    int saved = errno;
    if (count > BUS_MAX_DATA)
        count = BUS_MAX_DATA;
    struct BusMessage m = bus_message(BUS_WRITE);
    int probe = probe_range(buf, count, 0);
    if (probe == -EFAULT)
        m.flags = BUS_FLAG_BAD_POINTER;
    else if (probe != 0)
        return finish(probe, saved);
    else
        m.data_len = (uint32_t)count;
    struct BusAnswer a;
    long r = bus_call(fd, &m, buf, 0, 0, 0, &a);
    if (r > (long)m.data_len)
        r = -EIO; // no device takes more than it was given
    return finish(r, saved);
}

int bus_close(int fd)
{
    int saved = errno;
    struct BusMessage m = bus_message(BUS_CLOSE);
    long r = bus_call_plain(fd, &m);
    bus_fd_dev[fd] = BUS_DEV_NONE;
    bus_fd_token[fd] = 0;
    drop_memory(fd);
    real.close(fd);
    return (int)finish(r, saved);
}

int bus_sleep(useconds_t us)
{
    int saved = errno;
    if (sleep_fd < 0 && !sleep_failed) {
        int fd = bus_connect(1);
        if (fd < 0)
            sleep_failed = 1;
        else
            sleep_fd = fd;
    }
    if (sleep_fd < 0)
        return real.usleep(us);
    struct BusMessage m = bus_message(BUS_SLEEP);
    m.value = us;
    long r = bus_call_plain(sleep_fd, &m);
    if (r == -EIO) {
        // The board went away: sleep as the C library would.
        real.close(sleep_fd);
        sleep_fd = -1;
        sleep_failed = 1;
        return real.usleep(us);
    }
    return (int)finish(r, saved);
}

// --- The PC links ---------------------------------------------------------------------

// The ports of the PC whose connections the board maps: the PC App's and the mirror's.
const uint16_t LINKED_PORTS[] = {TOBRIN_PC_PORT, TOBRIN_MIRROR_PORT};

int is_linked_port(uint16_t port)
{
    for (uint16_t linked : LINKED_PORTS)
        if (port == linked)
            return 1;
    return 0;
}

// Whether fd is a TCP socket and addr an IPv4 address of a port the board maps; *asked gets
// it.
int is_linked_connect(int fd, const struct sockaddr *addr, socklen_t len, struct sockaddr_in *asked)
{
    if (addr == 0 || len < (socklen_t)sizeof *asked || probe_pages(addr, sizeof *asked, 0) != 0)
        return 0;
    memcpy(asked, addr, sizeof *asked);
    int type = 0;
    socklen_t type_len = sizeof type;
    return asked->sin_family == AF_INET && is_linked_port(ntohs(asked->sin_port)) &&
           getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_STREAM;
}

// Asks the board where a connection to such a port goes, over a bus connection of its own:
// 0 with *to set, or -1 when no board runs or it gave no answer (then the connection goes
// where the program asked).
int link_destination(const struct sockaddr_in *asked, struct sockaddr_in *to)
{
    int fd = bus_connect(1);
    if (fd < 0)
        return -1;
    uint8_t address[BUS_INET_ADDRESS_SIZE];
    memcpy(address, &asked->sin_addr, 4);
    memcpy(address + 4, &asked->sin_port, 2);
    struct BusMessage m = bus_message(BUS_CONNECT);
    m.data_len = sizeof address;
    uint8_t answer[BUS_INET_ADDRESS_SIZE];
    struct BusAnswer a;
    long r = bus_call(fd, &m, address, answer, sizeof answer, 0, &a);
    real.close(fd);
    if (r != 0 || a.data_len != sizeof answer)
        return -1;
    *to = *asked;
    memcpy(&to->sin_addr, answer, 4);
    memcpy(&to->sin_port, answer + 4, 2);
    return 0;
}

int shim_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    struct sockaddr_in asked, to;
    int saved = errno;
    if (is_linked_connect(fd, addr, len, &asked) && link_destination(&asked, &to) == 0) {
        errno = saved;
        return real.connect(fd, (const struct sockaddr *)&to, sizeof to);
    }
    errno = saved;
    return real.connect(fd, addr, len);
}

int call_ioctl(int fd, unsigned long request, void *arg)
{
    return real.ioctl(fd, (ioctl_request)request, arg);
}

#ifdef VBOARD_HAVE_IOCTL_TIME64
int call_ioctl_time64(int fd, unsigned long request, void *arg)
{
    return (real.ioctl_time64 ? real.ioctl_time64 : real.ioctl)(fd, (ioctl_request)request, arg);
}
#endif

// Every ioctl comes here: on a descriptor of ours it is a bus request, otherwise the C
// library's entry point takes it.
int shim_ioctl(int fd, unsigned long request, void *arg,
               int (*real_ioctl)(int, unsigned long, void *))
{
    shim_resolve();
    if (bus_dev_of(fd) != BUS_DEV_NONE)
        return (int)bus_ioctl(fd, (uint32_t)request, arg);
    return real_ioctl(fd, request, arg);
}

} // namespace

// --- Exported wrappers ---------------------------------------------------------------

// The mode argument of a variadic open: the caller passes it only when the flags create a
// file, so it is read only then.
#define OPEN_MODE(flags)                                                                           \
    __extension__({                                                                                \
        mode_t mode_ = 0;                                                                          \
        if (mode_needed(flags)) {                                                                  \
            va_list ap_;                                                                           \
            va_start(ap_, flags);                                                                  \
            mode_ = (mode_t)va_arg(ap_, int);                                                      \
            va_end(ap_);                                                                           \
        }                                                                                          \
        mode_;                                                                                     \
    })

// The argument of a variadic ioctl: every request of the board's devices passes one pointer,
// and the C library's ioctl takes it on as it is.
#define IOCTL_ARG(request)                                                                         \
    __extension__({                                                                                \
        va_list ap_;                                                                               \
        va_start(ap_, request);                                                                    \
        void *arg_ = va_arg(ap_, void *);                                                          \
        va_end(ap_);                                                                               \
        arg_;                                                                                      \
    })

SHIM_EXPORT int open(const char *path, int flags, ...)
{
    return shim_open(AT_FDCWD, path, flags, OPEN_MODE(flags), call_open);
}

SHIM_EXPORT int open64(const char *path, int flags, ...)
{
    return shim_open(AT_FDCWD, path, flags, OPEN_MODE(flags), call_open64);
}

SHIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    return shim_open(dirfd, path, flags, OPEN_MODE(flags), call_openat);
}

SHIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    return shim_open(dirfd, path, flags, OPEN_MODE(flags), call_openat64);
}

SHIM_EXPORT int __open_2(const char *path, int flags)
{
    return shim_open(AT_FDCWD, path, flags, 0, call_open_2);
}

SHIM_EXPORT int __open64_2(const char *path, int flags)
{
    return shim_open(AT_FDCWD, path, flags, 0, call_open64_2);
}

SHIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return shim_open(dirfd, path, flags, 0, call_openat_2);
}

SHIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return shim_open(dirfd, path, flags, 0, call_openat64_2);
}

SHIM_EXPORT int ioctl(int fd, ioctl_request request, ...) SHIM_IOCTL_NOEXCEPT
{
    return shim_ioctl(fd, (unsigned long)request, IOCTL_ARG(request), call_ioctl);
}

#ifdef VBOARD_HAVE_IOCTL_TIME64
// 32-bit programs built with 64-bit time call this name instead of ioctl.
SHIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) noexcept
{
    return shim_ioctl(fd, request, IOCTL_ARG(request), call_ioctl_time64);
}
#endif

SHIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    shim_resolve();
    if (bus_dev_of(fd) != BUS_DEV_NONE)
        return bus_read(fd, buf, count);
    return real.read(fd, buf, count);
}

SHIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    shim_resolve();
    if (bus_dev_of(fd) != BUS_DEV_NONE) {
        if (count > buflen) {
            if (real.chk_fail)
                real.chk_fail();
            abort();
        }
        return bus_read(fd, buf, count);
    }
    return real.read_chk(fd, buf, count, buflen);
}

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    shim_resolve();
    if (bus_dev_of(fd) != BUS_DEV_NONE)
        return bus_write(fd, buf, count);
    return real.write(fd, buf, count);
}

SHIM_EXPORT int close(int fd)
{
    shim_resolve();
    if (bus_dev_of(fd) != BUS_DEV_NONE)
        return bus_close(fd);
    // The program closes a descriptor of the shim's own (a loop over all descriptors, say):
    // forget it, and open a new one when it is needed again.
    if (fd >= 0 && fd == sleep_fd) {
        sleep_fd = -1;
        sleep_failed = 0;
    }
    forget_memory_fd(fd);
    if (fd >= 0 && (fd == probe_pipe[0] || fd == probe_pipe[1])) {
        int other = fd == probe_pipe[0] ? probe_pipe[1] : probe_pipe[0];
        probe_pipe[0] = probe_pipe[1] = -1;
        int saved = errno;
        real.close(other);
        errno = saved;
    }
    return real.close(fd);
}

SHIM_EXPORT int usleep(useconds_t us)
{
    shim_resolve();
    return bus_sleep(us);
}

SHIM_EXPORT int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    shim_resolve();
    return shim_connect(fd, addr, len);
}
