/* A block of exactly SAMPLE_BLOCK_INSNS instructions, called N times (argv[1]): the
 * instruction counter must see N times that many inside the block's address range. */
#include <stdlib.h>

void sample_block(void);

/* Ten instructions, the return included; written out so that no compiler can change them. */
__asm__(".text\n"
        ".arm\n"
        ".global sample_block\n"
        ".type sample_block, %function\n"
        "sample_block:\n"
        "  mov r0, #0\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  add r0, r0, #1\n"
        "  bx lr\n"
        ".size sample_block, . - sample_block\n");

int main(int argc, char **argv)
{
    long n = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    for (long i = 0; i < n; ++i)
        sample_block();
    return 0;
}
