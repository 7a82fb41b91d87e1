/* The compiler's run-time helpers as the board program gets them: integer division and
 * modulo (the ARM7TDMI has no divide instruction), soft-float arithmetic and conversions,
 * and the C library's printf of floating point, which uses them. One operation a line from
 * the file named by the argument (or standard input), one result line on standard output:
 *
 *   div u32|s32|u64|s64 A B   "QUOTIENT REMAINDER" in decimal (A, B decimal)
 *   f64 add|sub|mul|div A B   the result's bits in hex (A, B: bits in hex)
 *   f32 add|sub|mul|div A B   likewise, single precision
 *   cvt BITS                  the double BITS to int32, uint32, int64, uint64 (truncated,
 *                             in range), to float (bits), and int32 and int64 back to double
 *   fmt e|f|g PRECISION BITS  printf("%.*e" and so on, PRECISION, the double BITS)
 *
 * Built with -fwrapv: the most negative value divided by -1 is the wrapped quotient, as the
 * helpers give it. Operands pass through volatile objects so that every operation is a call
 * at run time, never folded by the compiler. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void divide(const char *type, const char *a, const char *b)
{
    if (strcmp(type, "u32") == 0) {
        volatile uint32_t x = (uint32_t)strtoul(a, NULL, 10), y = (uint32_t)strtoul(b, NULL, 10);
        printf("%" PRIu32 " %" PRIu32 "\n", x / y, x % y);
    } else if (strcmp(type, "s32") == 0) {
        volatile int32_t x = (int32_t)strtol(a, NULL, 10), y = (int32_t)strtol(b, NULL, 10);
        printf("%" PRId32 " %" PRId32 "\n", x / y, x % y);
    } else if (strcmp(type, "u64") == 0) {
        volatile uint64_t x = strtoull(a, NULL, 10), y = strtoull(b, NULL, 10);
        printf("%" PRIu64 " %" PRIu64 "\n", x / y, x % y);
    } else if (strcmp(type, "s64") == 0) {
        volatile int64_t x = strtoll(a, NULL, 10), y = strtoll(b, NULL, 10);
        printf("%" PRId64 " %" PRId64 "\n", x / y, x % y);
    } else {
        printf("bad type %s\n", type);
    }
}

static double as_double(const char *hex)
{
    uint64_t bits = strtoull(hex, NULL, 16);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

static float as_float(const char *hex)
{
    uint32_t bits = (uint32_t)strtoul(hex, NULL, 16);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

static uint64_t double_bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

static uint32_t float_bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

enum operation { ADD, SUB, MUL, DIV };

static enum operation operation_of(const char *name)
{
    if (strcmp(name, "add") == 0)
        return ADD;
    if (strcmp(name, "sub") == 0)
        return SUB;
    if (strcmp(name, "mul") == 0)
        return MUL;
    return DIV;
}

static void arithmetic64(const char *op, const char *a, const char *b)
{
    volatile double x = as_double(a), y = as_double(b);
    enum operation o = operation_of(op);
    double r = o == ADD ? x + y : o == SUB ? x - y : o == MUL ? x * y : x / y;
    printf("%016" PRIx64 "\n", double_bits(r));
}

static void arithmetic32(const char *op, const char *a, const char *b)
{
    volatile float x = as_float(a), y = as_float(b);
    enum operation o = operation_of(op);
    float r = o == ADD ? x + y : o == SUB ? x - y : o == MUL ? x * y : x / y;
    printf("%08" PRIx32 "\n", float_bits(r));
}

static void convert(const char *hex)
{
    volatile double d = as_double(hex);
    volatile int32_t i = (int32_t)d;
    volatile int64_t l = (int64_t)d;
    volatile uint32_t u = d < 0 ? 0 : (uint32_t)d;
    volatile uint64_t ul = d < 0 ? 0 : (uint64_t)d;
    printf("%" PRId32 " %" PRIu32 " %" PRId64 " %" PRIu64 " %08" PRIx32 " %016" PRIx64
           " %016" PRIx64 "\n",
           i, u, l, ul, float_bits((float)d), double_bits((double)i), double_bits((double)l));
}

static void format(const char *conversion, const char *precision, const char *hex)
{
    int digits = atoi(precision);
    double d = as_double(hex);
    if (strcmp(conversion, "e") == 0)
        printf("%.*e\n", digits, d);
    else if (strcmp(conversion, "f") == 0)
        printf("%.*f\n", digits, d);
    else if (strcmp(conversion, "g") == 0)
        printf("%.*g\n", digits, d);
    else
        printf("bad conversion %s\n", conversion);
}

int main(int argc, char **argv)
{
    FILE *in = argc > 1 ? fopen(argv[1], "r") : stdin;
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    char line[256];
    while (fgets(line, sizeof line, in) != NULL) {
        char op[16], a[64], b[64], c[64];
        int n = sscanf(line, "%15s %63s %63s %63s", op, a, b, c);
        if (n == 4 && strcmp(op, "div") == 0)
            divide(a, b, c);
        else if (n == 4 && strcmp(op, "f64") == 0)
            arithmetic64(a, b, c);
        else if (n == 4 && strcmp(op, "f32") == 0)
            arithmetic32(a, b, c);
        else if (n == 2 && strcmp(op, "cvt") == 0)
            convert(a);
        else if (n == 4 && strcmp(op, "fmt") == 0)
            format(a, b, c);
        else
            printf("bad line %s", line);
    }
    return 0;
}
