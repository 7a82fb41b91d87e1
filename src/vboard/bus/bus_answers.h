// The answers page: a page of memory the board shares with the program it runs (a memfd,
// passed at every device open that asks for it), in which the board prepares what the
// program will ask next and the program's shim posts the operations it answered from there.
//
// The page is an array of 32-bit words, each naturally aligned, read and written whole; a
// word holds a number in the machine's own order (the board and its program run on one
// machine: qemu-arm on a little-endian host is little-endian too), and bytes of an answer
// are packed four to a word, byte i of a group in bits 8i to 8i+7, so that no structure
// layout of either side matters. Word indices:
//
//   board-written, read by the shim                 shim-written, read by the board
//   0  magic                                        RING_HEAD  entries posted
//   1  owner: the process that may answer           (entries, RING_FIRST on)
//   2  wake: moves at every change (a futex)
//   3  seq: odd while the board rewrites 4 to 47    board-written
//   4  flags (ANSWERS_READ)                         RING_TAIL  entries applied
//   5  frame request's device, 0: none
//   6  frame request number; 7 size of its answer
//   8-9   the answer while the held frame is unread; 10-11 when a new frame is handed out
//   12 holding, 13 read to its end, 14 held frame's offset in the memory file,
//   15 its size, 16 bytes of it read, 17 frames made (the next frame's number)
//   18 next frame: its number + 1 once made ahead (0: none), 19 its offset, 20 its size
//   24 + 6k: answer slot k (ANSWER_SLOTS): device (0: empty), request, ret, size, 2 words
//
// The board owns every model: a slot is the answer the model gives to that request now,
// and stays so until the program's next request to the board (each reply comes after the
// page is brought up to date) or a board event (which empties the page first). The frame
// request hands out the next frame when the held one was read to its end and the next was
// made ahead; reads copy the held frame from the memory file. Every operation answered so
// is posted, in order, to the ring; the board applies each to its model and its trace as if
// it had been asked, before any request of the program's that comes after it.
#pragma once

#include <stdint.h>

#define ANSWERS_PAGE_SIZE 4096u
#define ANSWERS_WORDS (ANSWERS_PAGE_SIZE / 4u)
#define ANSWERS_MAGIC 0x76624132u // "vbA2"

#define ANSWERS_W_MAGIC 0u
#define ANSWERS_W_OWNER 1u
#define ANSWERS_W_WAKE 2u
#define ANSWERS_W_SEQ 3u
#define ANSWERS_W_FLAGS 4u
#define ANSWERS_W_FRAME_DEV 5u
#define ANSWERS_W_FRAME_REQUEST 6u
#define ANSWERS_W_FRAME_ANSWER_SIZE 7u
#define ANSWERS_W_FRAME_BUSY 8u   // 2 words
#define ANSWERS_W_FRAME_READY 10u // 2 words
#define ANSWERS_W_HOLDING 12u
#define ANSWERS_W_COMPLETE 13u
#define ANSWERS_W_HELD_OFFSET 14u
#define ANSWERS_W_HELD_SIZE 15u
#define ANSWERS_W_READ_POS 16u
#define ANSWERS_W_PRODUCED 17u
#define ANSWERS_W_NEXT_FRAME 18u
#define ANSWERS_W_NEXT_OFFSET 19u
#define ANSWERS_W_NEXT_SIZE 20u
#define ANSWERS_W_SLOTS 24u
#define ANSWERS_SLOT_WORDS 6u
#define ANSWERS_SLOTS 4u
#define ANSWERS_SLOT_BYTES 8u // the most bytes an answer in a slot hands back

// Flags: reads of the held frame are answered from the memory file.
#define ANSWERS_READ 0x1u

#define ANSWERS_W_RING_HEAD 56u
#define ANSWERS_W_RING_TAIL 57u
#define ANSWERS_RING_FIRST 64u
#define ANSWERS_ENTRY_WORDS 12u
#define ANSWERS_RING_ENTRIES 64u
// A posted entry: kind, the connection's token, request (ioctl) or count (read), the
// argument's low and high words, ret, the memory-file offset of a read's bytes, one word
// free, then 8 bytes the program wrote and 8 bytes it was handed (2 words each).
#define ANSWERS_E_KIND 0u
#define ANSWERS_E_TOKEN 1u
#define ANSWERS_E_REQUEST 2u
#define ANSWERS_E_ARG_LO 3u
#define ANSWERS_E_ARG_HI 4u
#define ANSWERS_E_RET 5u
#define ANSWERS_E_OFFSET 6u
#define ANSWERS_E_IN 8u
#define ANSWERS_E_OUT 10u
#define ANSWERS_KIND_IOCTL 1u
#define ANSWERS_KIND_READ 2u

static_assert(ANSWERS_W_SLOTS + ANSWERS_SLOTS * ANSWERS_SLOT_WORDS <= ANSWERS_W_RING_HEAD,
              "the slots overlap the ring's indices");
static_assert(ANSWERS_RING_FIRST + ANSWERS_RING_ENTRIES * ANSWERS_ENTRY_WORDS <= ANSWERS_WORDS,
              "the ring does not fit the page");

// Byte i of n bytes packed into words from w on, and back.
static inline void answers_put_bytes(volatile uint32_t *w, const uint8_t *bytes, uint32_t n)
{
    for (uint32_t g = 0; g * 4u < n; ++g) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4u && g * 4u + i < n; ++i)
            v |= (uint32_t)bytes[g * 4u + i] << (8u * i);
        w[g] = v;
    }
}

static inline void answers_get_bytes(const volatile uint32_t *w, uint8_t *bytes, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        bytes[k] = (uint8_t)(w[k / 4u] >> (8u * (k % 4u)));
}

// Loads and stores that the other side sees in order: an ARMv4T is one core without
// barriers (a compiler barrier keeps the order; qemu-arm runs it on a host that keeps the
// order of plain loads and of plain stores), elsewhere acquire and release.
#if defined(__arm__) && (!defined(__ARM_ARCH) || __ARM_ARCH < 6)
static inline uint32_t answers_load(const volatile uint32_t *w)
{
    uint32_t v = *w;
    __asm__ __volatile__("" ::: "memory");
    return v;
}
static inline void answers_store(volatile uint32_t *w, uint32_t v)
{
    __asm__ __volatile__("" ::: "memory");
    *w = v;
}
#else
static inline uint32_t answers_load(const volatile uint32_t *w)
{
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
static inline void answers_store(volatile uint32_t *w, uint32_t v)
{
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}
#endif
