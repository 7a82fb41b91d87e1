// The mirror of the board's device calls (vemo-mirror, docs/mirror.md): the PC port it
// connects to, on the PC address the program streams to.
#pragma once

/* A build setting: -DTOBRIN_MIRROR_PORT=N given to the board build and to vboard alike. */
#ifndef TOBRIN_MIRROR_PORT
#define TOBRIN_MIRROR_PORT 20001
#endif

/* The greeting's request field: the options of the mirror build. */
#define TOBRIN_MIRROR_WHOLE_FRAMES 0x01u /* camera reads carry their bytes, not a hash */
