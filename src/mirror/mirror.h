// The recording layer of vemo-mirror: the program's open, close, read, write, ioctl and
// usleep are linked to the __wrap_ functions here (-Wl,--wrap=...), which call the real ones
// and send each device operation with its answer to the PC as bus frames
// (bus_protocol.h): the operation as the shim would send it, then a BUS_REPLY whose value is
// the board time in microseconds and whose request is the program's descriptor.
//
// Plain C-style code, no allocation: a static buffer of MIRROR_BUFFER_SIZE bytes holds what
// the PC has not taken yet; an operation that does not fit is dropped and counted, and a
// later greeting tells the PC how many. The socket never blocks the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef TOBRIN_MIRROR_FRAMES
#define MIRROR_BUFFER_SIZE (256u * 1024u)
#else
#define MIRROR_BUFFER_SIZE (64u * 1024u)
#endif

// How long the layer waits for the PC at the program's start (connect) and at its end (to
// hand over what its buffer still holds), in milliseconds.
#define MIRROR_CONNECT_MS 2000
#define MIRROR_FINAL_FLUSH_MS 1000

extern "C" {

// What the layer did so far, for tests and for the program's end.
struct MirrorCounts {
    uint64_t sent_ops;    // operations put in the buffer
    uint64_t dropped_ops; // operations that found the buffer full, or the PC gone
    size_t buffered;      // bytes waiting for the PC
    int connected;        // 1 while the PC takes the mirror
};
struct MirrorCounts mirror_counts(void);

// The device's bus number (tobrin/devices.h) of a node path, 0 for any other path.
uint8_t mirror_bus_of_node(const char *path);

// Starts the mirror towards the PC at the dotted-decimal address (port TOBRIN_MIRROR_PORT);
// an address that does not parse, or a PC that does not answer, leaves it off. vemo-mirror
// calls it from its entry with the address the program will use.
void mirror_start(const char *pc_address);

// The PC address vemo takes from its arguments (-i ADDR, else default_address).
const char *mirror_address_of(char **argv, const char *default_address);
}
