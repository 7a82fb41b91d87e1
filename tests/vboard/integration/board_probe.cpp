// A small board program for the integration tests: it opens the device nodes and issues
// requests the way the board program does, one step per argument, and prints one line per
// step to standard output. C-style on purpose, like the board program.
//
// Steps (DEV is lcd, cmos or codec; REQ a request name or 0x number):
//   open:DEV  open64:DEV  openat:DEV  open2:DEV  close:DEV   open or close the node
//   ioctl:DEV:REQ[:HEX]    a request with a buffer of the encoded size, filled with 0xff
//                          (or HEX), printed after the call when the device fills it
//   ioctlarg:DEV:REQ:N     a request without data, N as the integer argument
//   read:DEV:N  readchk:DEV:N  write:DEV:HEX
//   frame:DEV:N            reads until N bytes are in or a read gives 0 (the frame read)
//   status:DEV:MAX         CCM_GET_STATUS until status 2, at most MAX polls
//   badioctl:DEV:REQ  badread:DEV:N  roioctl:DEV:REQ   bad or read-only argument pointers
//   goneread:DEV:N  goneioctl:DEV:REQ   a buffer used once, unmapped, then used again
//   errno:DEV:REQ          errno after a successful request (set to 4321 before)
//   sleep:US  pid  pause  exit:N  crash  sigint  passthrough  env  closefds
//   pidto:FILE             the process id written to FILE
//   create:DIR             files made in DIR through open, openat, open64, openat64
//   garbage:HEX (raw bytes to the bus)
//   bus:HEX:N:MS           raw bytes to the bus, then up to N replies within MS milliseconds
#include "tobrin/byteorder.h"
#include "tobrin/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" int __open_2(const char *path, int flags);
extern "C" ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen);

namespace
{

int fds[TOBRIN_DEVICE_COUNT] = {-1, -1, -1};
unsigned char buf[300000];

int dev_index(const char *name)
{
    if (const TobrinDevice *d = tobrin_device_named(name, strlen(name)))
        return (int)d->id;
    fprintf(stderr, "board_probe: unknown device %s\n", name);
    exit(100);
}

unsigned long parse_request(const char *text)
{
    if (strncmp(text, "0x", 2) == 0)
        return strtoul(text, 0, 16);
    for (const TobrinDevice &d : TOBRIN_DEVICES)
        if (const TobrinRequestName *r = tobrin_request_named(d, text, strlen(text)))
            return r->req;
    fprintf(stderr, "board_probe: unknown request %s\n", text);
    exit(100);
}

size_t parse_hex(const char *hex, unsigned char *out, size_t cap)
{
    size_t n = 0;
    while (hex[0] && hex[1] && n < cap) {
        char two[3] = {hex[0], hex[1], 0};
        out[n++] = (unsigned char)strtoul(two, 0, 16);
        hex += 2;
    }
    return n;
}

void print_hex(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        printf("%02x", p[i]);
}

// The result of a call as "ret" or "-1 ENAME".
void print_result(long ret, int err)
{
    if (ret < 0)
        printf(" -1 %s", strerrorname_np(err) ? strerrorname_np(err) : "E?");
    else
        printf(" %ld", ret);
}

unsigned long long fnv1a(const unsigned char *p, size_t n)
{
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Splits "a:b:c" in place into at most 4 fields.
int split(char *s, char **f)
{
    int n = 0;
    f[n++] = s;
    for (char *p = s; *p && n < 4; ++p)
        if (*p == ':') {
            *p = 0;
            f[n++] = p + 1;
        }
    return n;
}

void step_open(const char *how, int d)
{
    int fd;
    if (strcmp(how, "open64") == 0)
        fd = open64(TOBRIN_DEVICES[d].node, O_RDWR);
    else if (strcmp(how, "openat") == 0)
        fd = openat(AT_FDCWD, TOBRIN_DEVICES[d].node, O_RDWR);
    else if (strcmp(how, "open2") == 0)
        fd = __open_2(TOBRIN_DEVICES[d].node, O_RDWR);
    else
        fd = open(TOBRIN_DEVICES[d].node, O_RDWR);
    int err = errno;
    printf("%s %s", how, TOBRIN_DEVICES[d].name);
    print_result(fd < 0 ? -1 : 0, err);
    printf("\n");
    if (fd >= 0)
        fds[d] = fd;
}

void step_ioctl(int d, unsigned long req, const char *hex)
{
    unsigned size = tobrin_ioc_size((uint32_t)req);
    memset(buf, 0xff, size);
    if (hex)
        parse_hex(hex, buf, size);
    errno = 0;
    int r = ioctl(fds[d], req, buf);
    int err = errno;
    printf("ioctl %s 0x%08lx", TOBRIN_DEVICES[d].name, req);
    print_result(r, err);
    if (tobrin_ioc_dir((uint32_t)req) & TOBRIN_IOC_READ) {
        printf(" ");
        print_hex(buf, size);
    }
    printf("\n");
}

void step_frame(int d, size_t size)
{
    size_t got = 0;
    int reads = 0, failures = 0;
    memset(buf, 0, size);
    do {
        ssize_t r = read(fds[d], buf + got, size - got);
        ++reads;
        if (r > 0)
            got += (size_t)r;
        else if (r == 0)
            break;
        else if (++failures > 100)
            break;
    } while (got < size);
    printf("frame %s %zu reads=%d failures=%d hash=%016llx\n", TOBRIN_DEVICES[d].name, got, reads,
           failures, fnv1a(buf, size));
}

void step_status(int d, int max)
{
    unsigned char rec[CCM_CONTROL_SIZE];
    memset(rec, 0, sizeof rec);
    int polls = 0;
    int r = -1;
    while (polls < max) {
        ++polls;
        r = ioctl(fds[d], CCM_GET_STATUS, rec);
        if (r >= 0 && rec[CCM_OFF_STATUS] == CCM_STATUS_READY)
            break;
    }
    printf("status %s polls=%d ready=%d %ux%u\n", TOBRIN_DEVICES[d].name, polls,
           r >= 0 && rec[CCM_OFF_STATUS] == CCM_STATUS_READY, tobrin_get_le16(rec + CCM_OFF_WIDTH),
           tobrin_get_le16(rec + CCM_OFF_HEIGHT));
}

// A buffer of its own pages, good for one call, then unmapped and passed again: what the
// shim found of it before must not make the second call touch it.
void step_gone(const char *op, int d, const char *what)
{
    const size_t size = 128 * 1024;
    unsigned char *p =
        (unsigned char *)mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        printf("%s mmap failed\n", op);
        return;
    }
    memset(p, 0, size);
    const int is_read = strcmp(op, "goneread") == 0;
    const unsigned long req = is_read ? 0 : parse_request(what);
    const size_t count = is_read ? strtoul(what, 0, 0) : 0;
    long first = is_read ? (long)read(fds[d], p, count) : ioctl(fds[d], req, p);
    int first_err = errno;
    munmap(p, size);
    long again = is_read ? (long)read(fds[d], p, count) : ioctl(fds[d], req, p);
    int again_err = errno;
    printf("%s %s", op, TOBRIN_DEVICES[d].name);
    print_result(first, first_err);
    print_result(again, again_err);
    printf("\n");
}

// Connects to the bus as a program of its own would and sends the bytes hex spells; a
// receive then waits ms milliseconds at most. The socket goes to *sock (-1 when there is
// none); returns whether the bytes went out.
int send_to_bus(const char *hex, int ms, int *sock)
{
    unsigned char raw[256];
    size_t n = parse_hex(hex, raw, sizeof raw);
    const char *addr = getenv("VBOARD_BUS");
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", addr ? addr : "");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    int ok = s >= 0 && connect(s, (struct sockaddr *)&sa, sizeof sa) == 0 &&
             send(s, raw, n, MSG_NOSIGNAL) == (ssize_t)n;
    struct timeval limit = {ms / 1000, (ms % 1000) * 1000};
    if (s >= 0)
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    *sock = s;
    return ok;
}

// Sends raw bytes to the bus as a broken peer would, then hangs up.
void step_garbage(const char *hex)
{
    int s;
    // The board hangs up on a broken peer (after any answers it gave): wait for that, for
    // at most five seconds.
    int ok = send_to_bus(hex, 5000, &s);
    char answer[256];
    ssize_t r = -1;
    int timed_out = 0;
    while (ok && (r = recv(s, answer, sizeof answer, 0)) > 0) {
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        timed_out = 1;
    printf("garbage sent=%d closed=%d\n", ok, ok && !timed_out);
    if (s >= 0)
        close(s);
}

// Receives one whole bus reply frame into out (cap bytes). Returns its length, or -1.
long recv_frame(int s, unsigned char *out, size_t cap)
{
    size_t have = 0;
    size_t want = 4;
    while (have < want) {
        ssize_t r = recv(s, out + have, want - have, 0);
        if (r <= 0)
            return -1;
        have += (size_t)r;
        if (have == 4) {
            want = 4 + tobrin_get_le32(out);
            if (want > cap)
                return -1;
        }
    }
    return (long)have;
}

// Talks to the bus as a program of its own would: sends raw bytes, then prints the result
// of each reply that comes within ms milliseconds, at most n of them.
void step_bus(const char *hex, int n, int ms)
{
    int s;
    int ok = send_to_bus(hex, ms, &s);
    printf("bus sent=%d replies", ok);
    for (int i = 0; ok && i < n; ++i) {
        unsigned char frame[64];
        if (recv_frame(s, frame, sizeof frame) < 28)
            break;
        printf(" %d", (int)tobrin_get_le32(frame + 4 + 16));
    }
    printf("\n");
    if (s >= 0)
        close(s);
}

// Files other than the nodes are created by the C library with the mode asked for, through
// each open entry point, relative to a directory descriptor for the openat ones.
void step_create(const char *dir)
{
    char path[4096];
    int dirfd = open(dir, O_RDONLY | O_DIRECTORY);
    umask(0);
    snprintf(path, sizeof path, "%s/open", dir);
    int fds_made[4] = {open(path, O_CREAT | O_WRONLY, 0600),
                       openat(dirfd, "openat", O_CREAT | O_WRONLY, 0640)};
    snprintf(path, sizeof path, "%s/open64", dir);
    fds_made[2] = open64(path, O_CREAT | O_WRONLY, 0604);
    fds_made[3] = openat64(dirfd, "openat64", O_CREAT | O_WRONLY, 0644);
    printf("create");
    const char *const names[] = {"open", "openat", "open64", "openat64"};
    for (int i = 0; i < 4; ++i) {
        struct stat st;
        int ok = fds_made[i] >= 0 && fstatat(dirfd, names[i], &st, 0) == 0;
        printf(" %s=%03o", names[i], ok ? (unsigned)(st.st_mode & 0777) : 0u);
        if (fds_made[i] >= 0)
            close(fds_made[i]);
    }
    printf("\n");
    if (dirfd >= 0)
        close(dirfd);
}

// The steps that work a device node; 0 when op is none of them.
int run_device_step(const char *op, char **f, int n)
{
    if (strcmp(op, "open") == 0 || strcmp(op, "open64") == 0 || strcmp(op, "openat") == 0 ||
        strcmp(op, "open2") == 0) {
        step_open(op, dev_index(f[1]));
    } else if (strcmp(op, "close") == 0) {
        int d = dev_index(f[1]);
        int r = close(fds[d]);
        int err = errno;
        printf("close %s", TOBRIN_DEVICES[d].name);
        print_result(r, err);
        printf("\n");
        fds[d] = -1;
    } else if (strcmp(op, "ioctl") == 0) {
        step_ioctl(dev_index(f[1]), parse_request(f[2]), n > 3 ? f[3] : 0);
    } else if (strcmp(op, "ioctlarg") == 0) {
        int d = dev_index(f[1]);
        unsigned long req = parse_request(f[2]);
        int r = ioctl(fds[d], req, strtoul(f[3], 0, 0));
        int err = errno;
        printf("ioctl %s 0x%08lx", TOBRIN_DEVICES[d].name, req);
        print_result(r, err);
        printf("\n");
    } else if (strcmp(op, "read") == 0 || strcmp(op, "readchk") == 0) {
        int d = dev_index(f[1]);
        size_t count = strtoul(f[2], 0, 0);
        memset(buf, 0xff, count);
        ssize_t r = op[4] ? __read_chk(fds[d], buf, count, sizeof buf) : read(fds[d], buf, count);
        int err = errno;
        printf("%s %s", op, TOBRIN_DEVICES[d].name);
        print_result(r, err);
        printf(" hash=%016llx\n", fnv1a(buf, r > 0 ? (size_t)r : 0));
    } else if (strcmp(op, "write") == 0) {
        int d = dev_index(f[1]);
        size_t count = parse_hex(f[2], buf, sizeof buf);
        ssize_t r = write(fds[d], buf, count);
        int err = errno;
        printf("write %s", TOBRIN_DEVICES[d].name);
        print_result(r, err);
        printf("\n");
    } else if (strcmp(op, "frame") == 0) {
        step_frame(dev_index(f[1]), strtoul(f[2], 0, 0));
    } else if (strcmp(op, "status") == 0) {
        step_status(dev_index(f[1]), atoi(f[2]));
    } else if (strcmp(op, "badioctl") == 0 || strcmp(op, "roioctl") == 0) {
        int d = dev_index(f[1]);
        unsigned long req = parse_request(f[2]);
        void *p = (void *)1;
        if (op[0] == 'r') {
            p = mmap(0, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        int r = ioctl(fds[d], req, p);
        int err = errno;
        printf("%s %s 0x%08lx", op, TOBRIN_DEVICES[d].name, req);
        print_result(r, err);
        printf("\n");
    } else if (strcmp(op, "goneread") == 0 || strcmp(op, "goneioctl") == 0) {
        step_gone(op, dev_index(f[1]), f[2]);
    } else if (strcmp(op, "badread") == 0) {
        int d = dev_index(f[1]);
        ssize_t r = read(fds[d], (void *)8, strtoul(f[2], 0, 0));
        int err = errno;
        printf("badread %s", TOBRIN_DEVICES[d].name);
        print_result(r, err);
        printf("\n");
    } else if (strcmp(op, "errno") == 0) {
        int d = dev_index(f[1]);
        unsigned long req = parse_request(f[2]);
        memset(buf, 0, 8192);
        errno = 4321;
        int r = ioctl(fds[d], req, buf);
        printf("errno %s %d %d\n", TOBRIN_DEVICES[d].name, r, errno);
    } else {
        return 0;
    }
    return 1;
}

// The steps about the process itself and its other files.
void run_process_step(const char *op, char **f)
{
    if (strcmp(op, "sleep") == 0) {
        int r = usleep((useconds_t)strtoul(f[1], 0, 0));
        printf("sleep %d\n", r);
    } else if (strcmp(op, "pid") == 0) {
        printf("pid %d\n", (int)getpid());
    } else if (strcmp(op, "pidto") == 0) {
        // The process id, written whole to a file (a new name renamed into place), for a
        // test that waits for it while the probe runs.
        char tmp[4096];
        snprintf(tmp, sizeof tmp, "%s.new", f[1]);
        FILE *out = fopen(tmp, "w");
        int ok = out != 0 && fprintf(out, "%d\n", (int)getpid()) > 0;
        ok = out != 0 && fclose(out) == 0 && ok && rename(tmp, f[1]) == 0;
        printf("pidto %d\n", ok);
    } else if (strcmp(op, "pause") == 0) {
        fflush(stdout);
        pause();
    } else if (strcmp(op, "exit") == 0) {
        fflush(stdout);
        exit(atoi(f[1]));
    } else if (strcmp(op, "sigint") == 0) {
        raise(SIGINT);
        printf("sigint survived\n");
    } else if (strcmp(op, "crash") == 0) {
        fflush(stdout);
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    } else if (strcmp(op, "passthrough") == 0) {
        // Other paths and descriptors reach the C library untouched.
        int fd = open("/dev/zero", O_RDONLY);
        memset(buf, 0xff, 16);
        ssize_t r = read(fd, buf, 16);
        int c = close(fd);
        printf("passthrough %d %zd %d %d\n", fd >= 0, r, buf[0], c);
    } else if (strcmp(op, "create") == 0) {
        step_create(f[1]);
    } else if (strcmp(op, "closefds") == 0) {
        // Closes every descriptor but the standard ones and the open devices, as daemons do.
        int closed = 0;
        for (int fd = 3; fd < 256; ++fd)
            if (fd != fds[0] && fd != fds[1] && fd != fds[2] && close(fd) == 0)
                ++closed;
        printf("closefds %d\n", closed > 0);
    } else if (strcmp(op, "env") == 0) {
        const char *preload = getenv("LD_PRELOAD");
        printf("env bus=%d dir=%d preload=%d\n", getenv("VBOARD_BUS") != 0,
               getenv("VBOARD_DIR") != 0, preload != 0 && strstr(preload, "vboard-shim") != 0);
    } else if (strcmp(op, "garbage") == 0) {
        step_garbage(f[1]);
    } else if (strcmp(op, "bus") == 0) {
        step_bus(f[1], f[2] ? atoi(f[2]) : 1, f[3] ? atoi(f[3]) : 5000);
    } else {
        fprintf(stderr, "board_probe: unknown step %s\n", op);
        exit(100);
    }
}

void run_step(char *arg)
{
    char *f[4] = {0, 0, 0, 0};
    int n = split(arg, f);
    if (!run_device_step(f[0], f, n))
        run_process_step(f[0], f);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        run_step(argv[i]);
    return 0;
}
