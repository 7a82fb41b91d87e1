/* Code that an ARMv5TE compiler turns into CLZ and LDRD: the ARMv4T check must find both. */
#include <stdint.h>

uint32_t sample_leading_zeros(uint32_t x);
uint64_t sample_load_pair(const uint64_t *p);

uint32_t sample_leading_zeros(uint32_t x)
{
    return x ? (uint32_t)__builtin_clz(x) : 32u;
}

uint64_t sample_load_pair(const uint64_t *p)
{
    return *p;
}
