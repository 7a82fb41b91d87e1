/* What a program needs from its start-up, built and converted like the board image: its
 * arguments past argv[0], an environment variable, malloc of a small and a large block (musl's
 * malloc needs the page size from the auxiliary vector), and 64-bit division (the compiler's
 * helpers). One line each on standard output:
 *
 *   argc N / argv[I] TEXT / env TEXT or env (none) / malloc small ok / malloc large ok /
 *   div QUOTIENT REMAINDER
 *
 * With the single argument "helper" it calls the kernel's helper at 0xffff0fe0 instead
 * (__kuser_get_tls), which qemu-arm provides: the tests' proof that a call there is seen. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int check_block(size_t size)
{
    unsigned char *block = malloc(size);
    if (block == NULL)
        return 0;
    memset(block, 0xa5, size);
    int ok = block[0] == 0xa5 && block[size - 1] == 0xa5;
    free(block);
    return ok;
}

/* __kuser_get_tls: the thread pointer in r0, nothing else changed but lr. A call from
 * assembly, so that the stack report sees no indirect call it cannot follow. */
static void *helper_get_tls(void)
{
    register void *tls __asm__("r0");
    __asm__ volatile("ldr ip, =0xffff0fe0\n\tmov lr, pc\n\tbx ip"
                     : "=r"(tls)
                     :
                     : "ip", "lr", "cc", "memory");
    return tls;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "helper") == 0) {
        printf("tls %s\n", helper_get_tls() != NULL ? "set" : "null");
        return 0;
    }
    printf("argc %d\n", argc);
    for (int i = 1; i < argc; ++i)
        printf("argv[%d] %s\n", i, argv[i]);
    const char *value = getenv("FLAT_PROBE");
    printf("env %s\n", value != NULL ? value : "(none)");
    printf("malloc small %s\n", check_block(24) ? "ok" : "failed");
    printf("malloc large %s\n", check_block(1u << 20) ? "ok" : "failed");
    volatile uint64_t dividend = 0x123456789abcdef0ull, divisor = 1000003;
    printf("div %llu %llu\n", (unsigned long long)(dividend / divisor),
           (unsigned long long)(dividend % divisor));
    return 0;
}
