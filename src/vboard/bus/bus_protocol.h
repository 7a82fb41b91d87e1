// The bus between the shim and the virtual board: a small versioned binary protocol over a
// Unix stream socket. Every message is a frame: a 32-bit little-endian body length, then a
// body of a fixed 24-byte header and data bytes:
//
//   offset 0  u8  type            offset 4   u32 request   offset 16  i32 ret
//   offset 1  u8  dev             offset 8   u64 value     offset 20  u32 data length
//   offset 2  u8  flags
//   offset 3  u8  reserved (0)    offset 24  data
//
// All fields are little-endian and written byte by byte. Plain C-style code: the shim
// compiles it into a library that must not need the C++ runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The first message on every connection is BUS_HELLO with this version in value.
#define BUS_VERSION 3u

#define BUS_PREFIX_SIZE 4u
#define BUS_HEADER_SIZE 24u
#define BUS_FRAME_HEADER_SIZE (BUS_PREFIX_SIZE + BUS_HEADER_SIZE)
// The most data bytes one message carries; reads and writes of more are cut to this.
#define BUS_MAX_DATA (128u * 1024u)
#define BUS_MAX_BODY (BUS_HEADER_SIZE + BUS_MAX_DATA)

enum BusType {
    BUS_HELLO = 1, // value: protocol version; the reply gives the daemon's version
    BUS_OPEN = 2,  // dev, value: open flags
    BUS_CLOSE = 3,
    BUS_IOCTL = 4, // request, value: the integer argument, data: the bytes the program wrote
    BUS_READ = 5,  // value: bytes asked for
    BUS_WRITE = 6, // data: the bytes written
    BUS_SLEEP = 7, // value: microseconds
    BUS_REPLY = 8, // ret: the result (negative: -errno), data: bytes for the program
    BUS_POST = 9,  // no reply: operations were posted to the answers page's ring (below)
    // data: the IPv4 address a program connects to a mapped port of its PC with (the PC
    // App's, the mirror's; below); the reply's data is the address to connect to instead
    // (the board's own PC App or mirror).
    BUS_CONNECT = 10,
};
#define BUS_TYPE_LAST BUS_CONNECT

// An IPv4 address with its port as a connect gives it: 4 address bytes, then the port, both
// in network byte order (as in struct sockaddr_in).
#define BUS_INET_ADDRESS_SIZE 6u

// The dev field names a device by its bus number in the device table (tobrin/devices.h);
// every message but BUS_OPEN carries this instead.
#define BUS_DEV_NONE 0u

// The program's argument pointer could not be read or written: the operation fails with
// EFAULT without reaching the device.
#define BUS_FLAG_BAD_POINTER 0x01u

// The memory file: a file of the board's (a memfd, sealed against any change of size and
// against writes by its receivers) in which a device hands out what a program reads (the
// camera's frames), so that a frame is not copied through the socket.
//   on BUS_OPEN: the sender takes a memory file. A successful reply that carries this flag
//     comes with the file's descriptor (SCM_RIGHTS, one descriptor), for the device's reads.
//   on BUS_READ: the sender holds the memory file of the connection's open. A reply with
//     this flag carries no data: the ret bytes read are in the memory file from offset
//     value on, until the connection's next message.
#define BUS_FLAG_MEMORY 0x02u

// The answers page (bus_answers.h): a page of the board's in which it prepares the answers
// of the program's next requests, and the program posts the operations it answered itself.
//   on BUS_OPEN: the sender takes the page. A successful reply that carries this flag comes
//     with its descriptor (after the memory file's, when both come), and value is the
//     connection's token, by which posted operations name it.
//   BUS_POST, on any connection that took the page, says that entries wait in its ring.
#define BUS_FLAG_ANSWERS 0x04u
#define BUS_FLAGS_KNOWN (BUS_FLAG_BAD_POINTER | BUS_FLAG_MEMORY | BUS_FLAG_ANSWERS)

struct BusMessage {
    uint8_t type;
    uint8_t dev;
    uint8_t flags;
    uint32_t request;
    uint64_t value;
    int32_t ret;
    uint32_t data_len;
    const uint8_t *data; // data_len bytes; not owned
};

// Errors of decoding (returned as negative values).
#define BUS_ERR_SHORT 1  // fewer bytes than the header
#define BUS_ERR_SIZE 2   // body length out of range
#define BUS_ERR_TYPE 3   // unknown message type
#define BUS_ERR_FIELD 4  // reserved byte, device or flags out of range
#define BUS_ERR_LENGTH 5 // data length disagrees with the body length
#define BUS_ERR_DATA 6   // data on a message type that carries none, or too much

// Writes the 4-byte length prefix and the 24-byte header of m (data length included) to out.
// The data bytes follow separately, so that a sender can hand them over from where they are.
void bus_encode_header(uint8_t out[BUS_FRAME_HEADER_SIZE], const struct BusMessage *m);

// Reads a length prefix. Returns the body length (BUS_HEADER_SIZE to BUS_MAX_BODY), or
// -BUS_ERR_SIZE.
long bus_decode_prefix(const uint8_t prefix[BUS_PREFIX_SIZE]);

// Decodes the header of a body whose first len bytes are at body (len may be just the
// header when the data is still to come). On success m->data points into body when the
// data is there, else is null. Returns 0 or a negative BUS_ERR_ value.
int bus_decode_header(const uint8_t *body, size_t len, uint32_t body_len, struct BusMessage *m);

// Decodes a whole body of body_len bytes. Returns 0 or a negative BUS_ERR_ value.
int bus_decode(const uint8_t *body, uint32_t body_len, struct BusMessage *m);

// A short description of a BUS_ERR_ code, for messages.
const char *bus_error_text(int err);
