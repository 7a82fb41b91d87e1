// Camera imaging: capture session, frame rendering, the LCD viewer and the PC stream, and
// the PC address with its text form.
#include "ccm.h"

#include "tobrin/byteorder.h"
#include "tobrin_lib.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VEMO_DEFAULT_HOST_IP
#error "VEMO_DEFAULT_HOST_IP must name the default PC address, e.g. \"127.0.0.1\""
#endif

namespace
{

/* The default PC address is a build setting, parsed here at compile time. */
struct Address {
    uint8_t bytes[4];
    bool valid;
};

constexpr Address parse_default_address(const char *text)
{
    Address a{{0, 0, 0, 0}, false};
    unsigned parts = 0;
    unsigned value = 0;
    unsigned digits = 0;
    for (const char *p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10u + (unsigned)(*p - '0');
            if (value > 255u || ++digits > 3u)
                return a;
        } else if (*p == '.' || *p == '\0') {
            if (digits == 0 || parts == 4)
                return a;
            a.bytes[parts++] = (uint8_t)value;
            value = 0;
            digits = 0;
            if (*p == '\0')
                break;
        } else {
            return a;
        }
    }
    a.valid = parts == 4;
    return a;
}

constexpr Address DEFAULT_ADDRESS = parse_default_address(VEMO_DEFAULT_HOST_IP);
static_assert(DEFAULT_ADDRESS.valid, "VEMO_DEFAULT_HOST_IP is not a dotted-decimal IPv4 address");

/* Grey level of a frame byte: the darker the pixel, the higher the level. */
constexpr uint32_t grey_level(uint32_t b)
{
    return b < 32 ? 3 : b < 64 ? 2 : b < 128 ? 1 : 0;
}

struct LevelTable {
    uint8_t level[256];
};

constexpr LevelTable make_level_table()
{
    LevelTable t{};
    for (unsigned b = 0; b < 256; ++b)
        t.level[b] = (uint8_t)grey_level(b);
    return t;
}

constexpr LevelTable LEVELS = make_level_table();

/* The window starts at frame column 8 and is one LCD row (128 bytes) wide. */
constexpr uint32_t WINDOW_LEFT = 8;
constexpr uint32_t WINDOW_END = WINDOW_LEFT + LCD_WIDTH;
constexpr uint32_t LCD_ROW_BYTES = LCD_WORDS_PER_ROW * 2;

/*
 * Four dots from one 32-bit word. A byte's level depends on its top three bits alone (b >> 5:
 * 0 is level 3, 1 is 2, 2 and 3 are 1, 4 to 7 are 0), so the twelve top bits of four bytes
 * pick the four levels out of a table of 4096 bitmap bytes (dot 0 in bits 0-1, as the bitmap
 * keeps dots 0 to 3 of a word in one byte).
 */
constexpr uint32_t TOP_THREE_BITS = 0xE0E0E0E0u;
constexpr uint32_t QUAD_COUNT = 4096;

/*
 * The table index of a little-endian word of four frame bytes. The mask leaves the twelve
 * bits at 5-7, 13-15, 21-23 and 29-31; the two xor-shifts fold them so that bits 20-31 are an
 * invertible mix of all twelve (checked below). On ARM that is three instructions, and the
 * shift right by 20 comes free with the table load.
 */
constexpr uint32_t quad_index(uint32_t word)
{
    uint32_t m = word & TOP_THREE_BITS;
    m ^= m << 5;
    m ^= m << 12;
    return m >> 20;
}

/* A word whose four bytes have the given top three bits (dot d's at bits 3d to 3d+2 of top). */
constexpr uint32_t quad_word(uint32_t top)
{
    uint32_t word = 0;
    for (uint32_t d = 0; d < 4; ++d)
        word |= ((top >> (3 * d)) & 7u) << (8 * d + 5);
    return word;
}

constexpr bool quad_index_is_one_to_one()
{
    bool seen[QUAD_COUNT] = {};
    for (uint32_t top = 0; top < QUAD_COUNT; ++top) {
        uint32_t i = quad_index(quad_word(top));
        if (i >= QUAD_COUNT || seen[i])
            return false;
        seen[i] = true;
    }
    return true;
}
static_assert(quad_index_is_one_to_one(), "two sets of four dots would share a table entry");

struct QuadTable {
    uint8_t code[QUAD_COUNT];
};

constexpr QuadTable make_quad_table()
{
    QuadTable t{};
    for (uint32_t top = 0; top < QUAD_COUNT; ++top) {
        uint32_t word = quad_word(top);
        uint32_t code = 0;
        for (uint32_t d = 0; d < 4; ++d)
            code |= grey_level((word >> (8 * d)) & 0xFFu) << (2 * d);
        t.code[quad_index(word)] = (uint8_t)code;
    }
    return t;
}

constexpr QuadTable QUADS = make_quad_table();

/* Eight dots a word from the byte level table: the path for any window start. */
void draw_row_by_bytes(const uint8_t *p, uint8_t *out)
{
    const uint8_t *lv = LEVELS.level;
    for (uint32_t group = 0; group < LCD_WORDS_PER_ROW; ++group, p += 8, out += 2) {
        /* From the eighth dot down, two bits at a time: one add with shift per dot. */
        uint32_t word = lv[p[7]];
        word = word * 4u + lv[p[6]];
        word = word * 4u + lv[p[5]];
        word = word * 4u + lv[p[4]];
        word = word * 4u + lv[p[3]];
        word = word * 4u + lv[p[2]];
        word = word * 4u + lv[p[1]];
        word = word * 4u + lv[p[0]];
        tobrin_put_le16(out, (uint16_t)word);
    }
}

/* A word load gives the frame's bytes with the first in the lowest bits only on a
 * little-endian machine (the board is one); elsewhere every row goes byte by byte. */
constexpr bool WORDS_IN_FRAME_ORDER = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t load_aligned_word(const uint8_t *p)
{
    assert(((uintptr_t)p & 3u) == 0); /* the board has no unaligned loads */
    uint32_t w;
    memcpy(&w, __builtin_assume_aligned(p, 4), sizeof w);
    return w;
}

/* Four dots a load from a 4-byte-aligned window start, and four bitmap bytes a store. */
void draw_row_by_words(const uint8_t *p, uint8_t *out)
{
    const uint8_t *code = QUADS.code;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < LCD_ROW_BYTES / 4; ++i) {
        const uint8_t *s = p + 16 * i;
        uint32_t lo = code[quad_index(load_aligned_word(s))] |
                      (uint32_t)code[quad_index(load_aligned_word(s + 4))] << 8;
        uint32_t hi = code[quad_index(load_aligned_word(s + 8))] |
                      (uint32_t)code[quad_index(load_aligned_word(s + 12))] << 8;
        uint32_t four = lo | hi << 16;
        memcpy(__builtin_assume_aligned(out + 4 * i, 4), &four, sizeof four);
    }
}

} // namespace

uint8_t hostIP[4] = {DEFAULT_ADDRESS.bytes[0], DEFAULT_ADDRESS.bytes[1], DEFAULT_ADDRESS.bytes[2],
                     DEFAULT_ADDRESS.bytes[3]};
char ip[16];
/* Word-aligned, so that the renderer can read a frame four bytes at a time. */
alignas(4) uint8_t imgbuf[CCM_MAX_FRAME_SIZE];
alignas(4) uint8_t ImageInfo[LCD_BITMAP_SIZE];

const char *GetIPString(void)
{
    snprintf(ip, sizeof ip, "%d.%d.%d.%d", hostIP[0], hostIP[1], hostIP[2], hostIP[3]);
    return ip;
}

int CCM_start(int cfd, uint8_t *ccm, uint32_t *frame_size)
{
    if (ioctl(cfd, CCM_START, ccm) < 0)
        return 0;
    uint32_t size = (uint32_t)tobrin_get_le16(ccm + CCM_OFF_WIDTH) *
                    (uint32_t)tobrin_get_le16(ccm + CCM_OFF_HEIGHT);
    /* A frame that does not fit imgbuf is refused like a camera that did not start. */
    if (size > CCM_MAX_FRAME_SIZE)
        return 0;
    *frame_size = size;
    return 1;
}

uint32_t CCM_read_frame(int cfd, uint32_t frame_size)
{
    uint32_t done = 0;
    unsigned failures = 0;
    do {
        ssize_t got = read(cfd, imgbuf + done, frame_size - done);
        if (got > 0) {
            done += (uint32_t)got;
            failures = 0;
        } else if (got == 0) {
            break;
        } else if (++failures >= CCM_READ_FAILURES_MAX) {
            break; /* a camera that keeps failing must not hold the flow */
        }
    } while (done < frame_size);
    return done;
}

int DrawRawDataToLCD(int fd, const uint8_t *frame, const uint8_t *ccm)
{
    const uint32_t width = tobrin_get_le16(ccm + CCM_OFF_WIDTH);
    const uint32_t height = tobrin_get_le16(ccm + CCM_OFF_HEIGHT);

    uint32_t rows = height < LCD_HEIGHT ? height : LCD_HEIGHT;
    /* Rows whose window would pass the end of the frame buffer count as absent rows. */
    if (width > 0) {
        uint32_t fit = (CCM_MAX_FRAME_SIZE - WINDOW_END) / width + 1;
        if (rows > fit)
            rows = fit;
    }

    uint8_t *out = ImageInfo;
    const uint8_t *row = frame + WINDOW_LEFT;
    uint32_t y = 0;
    /* Every row's window starts on a word boundary when the frame does and the width is a
     * multiple of four. */
    static_assert(WINDOW_LEFT % 4 == 0 && LCD_ROW_BYTES % 16 == 0);
    if (WORDS_IN_FRAME_ORDER && (((uintptr_t)frame | width) & 3u) == 0) {
        for (; y < rows; ++y, row += width, out += LCD_ROW_BYTES)
            draw_row_by_words(row, out);
    }
    for (; y < rows; ++y, row += width, out += LCD_ROW_BYTES)
        draw_row_by_bytes(row, out);
    /* Rows past the frame are level 0 throughout. */
    memset(out, 0, (size_t)(ImageInfo + sizeof ImageInfo - out));

    (void)ioctl(fd, LCD_DRAW_BITMAP, ImageInfo);
    return 1;
}

int ProcessImageDirectToLCD(int fd)
{
    int cfd = open(TOBRIN_CAMERA_NODE, O_RDWR);
    if (cfd < 0) {
        LCD_ErrorMessage(fd, "Open ccm error\nAny to exit:");
        return 0;
    }

    uint8_t ccm[CCM_CONTROL_SIZE];
    memset(ccm, 0, sizeof ccm);
    ccm[CCM_OFF_OPTION] = 0;
    ccm[CCM_OFF_SETTING] = 120;

    uint32_t frame_size = 0;
    if (!CCM_start(cfd, ccm, &frame_size)) {
        LCD_ErrorMessage(fd, "Start CCM error\n Any to exit:");
    } else {
        uint16_t key = 0;
        bool running = true;
        while (running) {
            if (ioctl(cfd, CCM_GET_STATUS, ccm) >= 0 && ccm[CCM_OFF_STATUS] == CCM_STATUS_READY) {
                CCM_read_frame(cfd, frame_size);
                DrawRawDataToLCD(fd, imgbuf, ccm);
            }
            if (KEYPAD_get_key(fd, &key) == 1)
                running = false;
            else if (ccm[CCM_OFF_STATUS] == CCM_STATUS_WAIT)
                Delay(200);
        }
    }

    (void)ioctl(cfd, CCM_STOP, ccm);
    close(cfd);
    return 1;
}

int call_socket(int port)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)(port & 0xffff));

    printf("create socket...\n");
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        printf("Unable to obtain network\n");
        return -1;
    }
    memcpy(&peer.sin_addr, hostIP, sizeof hostIP);
    printf("connect to %s...", GetIPString());
    fflush(stdout); /* the line stays open while connect blocks */
    if (connect(sock, (struct sockaddr *)&peer, sizeof peer) < 0) {
        printf("Unable to obtain network\n");
        close(sock);
        return -1;
    }
    printf("OK\n");
    return sock;
}

namespace
{

/*
 * Collects one whole 8-byte message from the PC, however its bytes are split. Answers 1
 * with the message in ccm, 0 when the PC closed the connection or the receive failed.
 */
int receive_message(int sock, uint8_t *ccm)
{
    uint8_t message[CCM_CONTROL_SIZE];
    size_t got = 0;
    while (got < sizeof message) {
        ssize_t n = recv(sock, message + got, sizeof message - got, 0);
        if (n > 0)
            got += (size_t)n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return 0;
    }
    memcpy(ccm, message, sizeof message);
    return 1;
}

/*
 * Whether the PC has closed the connection or it has failed, without waiting, without a
 * device request and without taking a byte: a message that is already waiting stays on the
 * socket for the receive that follows the frame.
 */
int pc_has_gone(int sock)
{
    uint8_t next;
    ssize_t n = recv(sock, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return 0;
    if (n == 0)
        return 1;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

/* Sends the whole frame; a PC that has gone away gives an error, never SIGPIPE. */
void send_frame(int sock, uint32_t frame_size)
{
    uint32_t sent = 0;
    while (sent < frame_size) {
        ssize_t n = send(sock, imgbuf + sent, frame_size - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += (uint32_t)n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

/*
 * Serves one capture message: asks the camera for a frame and polls its status (and the
 * keypad, and whether the PC is still there) until the frame is ready, then sends it whole,
 * and draws it as well when lcd is set. Answers 0 when the stream ends here (a key, or a
 * frame read that did not finish), 1 to go on with the PC's next message (or its end).
 */
int serve_capture(int fd, int cfd, int sock, uint8_t *ccm, uint32_t frame_size, int lcd)
{
    (void)ioctl(cfd, CCM_CAPTURE, ccm);
    bool waiting = true;
    uint16_t key = 0;
    while (waiting) {
        if (ioctl(cfd, CCM_GET_STATUS, ccm) >= 0 && ccm[CCM_OFF_STATUS] == CCM_STATUS_READY) {
            /* Half a frame would reach the PC as a frame: a read that did not finish
             * ends the stream instead, and the PC sees the connection close. */
            if (CCM_read_frame(cfd, frame_size) != frame_size)
                return 0;
            send_frame(sock, frame_size);
            if (lcd != 0)
                DrawRawDataToLCD(fd, imgbuf, ccm);
            waiting = false;
        }
        if (KEYPAD_get_key(fd, &key) == 1)
            return 0;
        /* A PC that has gone away ends the wait (the receive that follows sees the
         * end); a message it sent ahead waits until the frame has been sent. */
        if (waiting && pc_has_gone(sock))
            return 1;
    }
    return 1;
}

} // namespace

int ProcessImageFromEthernetToPC(int fd, int lcd)
{
    int result = 1;
    int sock = -1;
    int cfd = -1;
    uint8_t ccm[CCM_CONTROL_SIZE];
    memset(ccm, 0, sizeof ccm);
    uint32_t frame_size = 0;
    bool started = false;

    sock = call_socket(TOBRIN_PC_PORT);
    if (sock < 0) {
        LCD_ErrorMessage(fd, "Socket error\nAny to exit:");
        goto cleanup;
    }
    cfd = open(TOBRIN_CAMERA_NODE, O_RDWR);
    if (cfd < 0) {
        LCD_ErrorMessage(fd, "Open ccm error\nAny to exit:");
        result = 0;
        goto cleanup;
    }

    printf("%s", "\nImage to PC...");
    if (lcd == 0)
        LCD_printf(fd, "%s", "\nImage to PC...");

    for (;;) {
        if (!receive_message(sock, ccm)) {
            LCD_ErrorMessage(fd, "socket break\n\n Any to exit:");
            break;
        }
        uint8_t command = ccm[CCM_OFF_COMMAND];
        if (command == CCM_CMD_START) {
            if (!CCM_start(cfd, ccm, &frame_size)) {
                LCD_ErrorMessage(fd, "CCM ON error\n\n Any to exit:");
                break;
            }
            started = true;
            continue;
        }
        if (command == CCM_CMD_STOP) {
            (void)ioctl(cfd, CCM_STOP, ccm);
            break;
        }
        if (!started)
            continue; /* no frame size yet: the request is dropped */

        if (!serve_capture(fd, cfd, sock, ccm, frame_size, lcd))
            break;
    }

cleanup:
    if (cfd >= 0) {
        (void)ioctl(cfd, CCM_STOP, ccm);
        close(cfd);
    }
    if (sock >= 0) {
        close(sock);
        printf("socket close\n");
    }
    return result;
}
