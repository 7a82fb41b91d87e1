// Request numbers in the Linux ioctl encoding, shared by the board program and the
// virtual board: bits 31-30 direction, 29-16 argument size, 15-8 type letter, 7-0 number.
#pragma once

#include <stdint.h>

enum { TOBRIN_IOC_NONE = 0u, TOBRIN_IOC_WRITE = 1u, TOBRIN_IOC_READ = 2u };

constexpr uint32_t tobrin_ioc(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size)
{
    return (dir << 30) | (size << 16) | (type << 8) | nr;
}

/* The program writes the argument to the device (_IOW). */
constexpr uint32_t tobrin_iow(uint32_t type, uint32_t nr, uint32_t size)
{
    return tobrin_ioc(TOBRIN_IOC_WRITE, type, nr, size);
}

/* The device fills the argument (_IOR). */
constexpr uint32_t tobrin_ior(uint32_t type, uint32_t nr, uint32_t size)
{
    return tobrin_ioc(TOBRIN_IOC_READ, type, nr, size);
}

/* Both ways (_IOWR). */
constexpr uint32_t tobrin_iowr(uint32_t type, uint32_t nr, uint32_t size)
{
    return tobrin_ioc(TOBRIN_IOC_READ | TOBRIN_IOC_WRITE, type, nr, size);
}

/* No data (_IO). */
constexpr uint32_t tobrin_io(uint32_t type, uint32_t nr)
{
    return tobrin_ioc(TOBRIN_IOC_NONE, type, nr, 0);
}

constexpr uint32_t tobrin_ioc_dir(uint32_t req)
{
    return req >> 30;
}
constexpr uint32_t tobrin_ioc_size(uint32_t req)
{
    return (req >> 16) & 0x3fffu;
}
constexpr uint32_t tobrin_ioc_type(uint32_t req)
{
    return (req >> 8) & 0xffu;
}
constexpr uint32_t tobrin_ioc_nr(uint32_t req)
{
    return req & 0xffu;
}

/* One entry of a device's request table: the readable name used in traces and fault rules. */
struct TobrinRequestName {
    uint32_t req;
    const char *name;
};
