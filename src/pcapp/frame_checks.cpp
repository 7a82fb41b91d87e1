// One pass over a frame gives its range, spread and hash; the checks compare those. Each
// 32-byte step of the frame is loaded once and feeds both the statistics (in vector registers
// where the processor has them) and the hash.
#include "frame_checks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HAVE_AVX2_PATH 1
#else
#define HAVE_AVX2_PATH 0
#endif

namespace pcapp
{

namespace
{

constexpr size_t STEP = 32;
// Whole steps per block: small enough for 32-bit sums of squares (4096 * 255 * 255 < 2^32).
constexpr size_t BLOCK_STEPS = 4096 / STEP;
constexpr uint64_t K1 = 0x9e3779b97f4a7c15ull, K2 = 0xc2b2ae3d27d4eb4full;

// The hash keeps four independent 64-bit lanes, one for each 8-byte word of a step, so that
// their multiplications overlap instead of waiting on one another.
struct HashLanes {
    uint64_t h[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                     0x082efa98ec4e6c89ull};
};

// One multiplication a word; the rotation brings the product's well-mixed high bits down
// into the bits the next word meets.
uint64_t mix(uint64_t h, uint64_t word)
{
    return (std::rotl(h, 29) ^ word) * K1;
}

void hash_step(HashLanes &lanes, const uint8_t *p)
{
    for (size_t i = 0; i < 4; ++i) {
        uint64_t word;
        std::memcpy(&word, p + 8 * i, 8);
        lanes.h[i] = mix(lanes.h[i], word);
    }
}

// The bytes after the last whole step go into the lanes as zero-padded words, the length is
// folded in, and the lanes become one value.
uint64_t hash_finish(HashLanes lanes, const uint8_t *tail, size_t tail_size, size_t length)
{
    for (size_t i = 0; i < tail_size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, tail + i, std::min<size_t>(8, tail_size - i));
        lanes.h[i / 8] = mix(lanes.h[i / 8], word);
    }
    uint64_t h = mix(lanes.h[0], length);
    for (size_t i = 1; i < 4; ++i)
        h = mix(h, lanes.h[i]);
    h ^= h >> 33;
    h *= K2;
    h ^= h >> 29;
    return h;
}

struct Sums {
    uint64_t sum = 0;
    uint64_t squares = 0;
    uint8_t lo = 255;
    uint8_t hi = 0;
};

void add_plain(Sums &s, const uint8_t *p, size_t n)
{
    uint32_t sum = 0, squares = 0; // n is at most one block
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = p[i];
        sum += v;
        squares += v * v;
        s.lo = std::min(s.lo, p[i]);
        s.hi = std::max(s.hi, p[i]);
    }
    s.sum += sum;
    s.squares += squares;
}

// Each block function takes the whole steps of one block: the statistics and the hash come
// from the same bytes, loaded once.
using AddBlock = void (*)(Sums &, HashLanes &, const uint8_t *, size_t steps);

void add_block_plain(Sums &s, HashLanes &lanes, const uint8_t *p, size_t steps)
{
    for (size_t k = 0; k < steps; ++k, p += STEP) {
        add_plain(s, p, STEP);
        hash_step(lanes, p);
    }
}

// What the vector paths leave, BYTES wide each and in this order: the lowest and the highest
// byte of each lane, 64-bit sums and 32-bit sums of squares, folded into the block's sums.
template <size_t BYTES> void fold_registers(Sums &s, const uint8_t *registers)
{
    const uint8_t *los = registers, *his = registers + BYTES;
    uint64_t sums[BYTES / 8];
    uint32_t square_sums[BYTES / 4];
    std::memcpy(sums, registers + 2 * BYTES, BYTES);
    std::memcpy(square_sums, registers + 3 * BYTES, BYTES);
    s.lo = std::min(s.lo, *std::min_element(los, los + BYTES));
    s.hi = std::max(s.hi, *std::max_element(his, his + BYTES));
    for (uint64_t v : sums)
        s.sum += v;
    for (uint32_t q : square_sums)
        s.squares += q;
}

#if defined(__SSE2__)
void add_block_sse2(Sums &s, HashLanes &lanes, const uint8_t *p, size_t steps)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_set1_epi8(-1), hi = zero, sum = zero, squares = zero;
    for (size_t k = 0; k < steps; ++k, p += STEP) {
        for (size_t half = 0; half < STEP; half += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + half));
            lo = _mm_min_epu8(lo, x);
            hi = _mm_max_epu8(hi, x);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(x, zero));
            const __m128i a = _mm_unpacklo_epi8(x, zero), b = _mm_unpackhi_epi8(x, zero);
            squares =
                _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
        }
        hash_step(lanes, p);
    }
    const __m128i registers[] = {lo, hi, sum, squares};
    fold_registers<16>(s, reinterpret_cast<const uint8_t *>(registers));
}
#endif

#if HAVE_AVX2_PATH
// The same in 32-byte registers, for processors that have them (chosen at run time).
__attribute__((target("avx2"))) void add_block_avx2(Sums &s, HashLanes &lanes, const uint8_t *p,
                                                    size_t steps)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_set1_epi8(-1), hi = zero, sum = zero, squares = zero;
    for (size_t k = 0; k < steps; ++k, p += STEP) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        lo = _mm256_min_epu8(lo, x);
        hi = _mm256_max_epu8(hi, x);
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(x, zero));
        const __m256i a = _mm256_unpacklo_epi8(x, zero), b = _mm256_unpackhi_epi8(x, zero);
        squares = _mm256_add_epi32(
            squares, _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b)));
        hash_step(lanes, p);
    }
    const __m256i registers[] = {lo, hi, sum, squares};
    fold_registers<32>(s, reinterpret_cast<const uint8_t *>(registers));
}
#endif

AddBlock block_function(MeasurePath path)
{
    switch (path) {
#if defined(__SSE2__)
    case MeasurePath::sse2:
        return add_block_sse2;
#endif
#if HAVE_AVX2_PATH
    case MeasurePath::avx2:
        return add_block_avx2;
#endif
    default:
        return add_block_plain;
    }
}

MeasurePath best_path()
{
#if HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2"))
        return MeasurePath::avx2;
#endif
#if defined(__SSE2__)
    return MeasurePath::sse2;
#else
    return MeasurePath::plain;
#endif
}

} // namespace

bool measure_path_available(MeasurePath path)
{
    switch (path) {
    case MeasurePath::plain:
        return true;
    case MeasurePath::sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case MeasurePath::avx2:
        return best_path() == MeasurePath::avx2;
    }
    return false;
}

uint64_t frame_hash(std::span<const uint8_t> pixels)
{
    HashLanes lanes;
    const size_t whole = pixels.size() / STEP * STEP;
    for (size_t i = 0; i < whole; i += STEP)
        hash_step(lanes, pixels.data() + i);
    return hash_finish(lanes, pixels.data() + whole, pixels.size() - whole, pixels.size());
}

FrameMeasure measure_frame(std::span<const uint8_t> pixels, MeasurePath path)
{
    const AddBlock add_block = block_function(path);
    FrameMeasure m;
    Sums s;
    HashLanes lanes;
    const uint8_t *p = pixels.data();
    const size_t steps = pixels.size() / STEP;
    for (size_t done = 0; done < steps; done += BLOCK_STEPS)
        add_block(s, lanes, p + done * STEP, std::min(BLOCK_STEPS, steps - done));
    const size_t whole = steps * STEP;
    add_plain(s, p + whole, pixels.size() - whole);
    m.hash = hash_finish(lanes, p + whole, pixels.size() - whole, pixels.size());
    if (pixels.empty())
        return m;
    const double n = static_cast<double>(pixels.size());
    m.min = s.lo;
    m.max = s.hi;
    m.mean = static_cast<double>(s.sum) / n;
    const double var = static_cast<double>(s.squares) / n - m.mean * m.mean;
    m.stddev = var > 0 ? std::sqrt(var) : 0.0;
    return m;
}

FrameMeasure measure_frame(std::span<const uint8_t> pixels)
{
    static const MeasurePath path = best_path();
    return measure_frame(pixels, path);
}

uint8_t judge_frame(const FrameMeasure &frame, const std::optional<FrameMeasure> &previous,
                    const CheckSelection &checks, const CheckThresholds &thresholds)
{
    uint8_t failed = 0;
    if (checks.black && frame.max <= thresholds.black_level)
        failed |= CHECK_BLACK;
    if (checks.frozen && previous && previous->hash == frame.hash)
        failed |= CHECK_FROZEN;
    if (checks.contrast && frame.stddev < thresholds.min_contrast)
        failed |= CHECK_CONTRAST;
    return failed;
}

} // namespace pcapp
