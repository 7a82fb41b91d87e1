// One pass over a frame gives its range, spread and hash; the checks compare those. Each
// 32-byte step of the frame is loaded once and feeds both the statistics and the hash.
#include "frame_checks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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

uint64_t mix(uint64_t h, uint64_t word)
{
    h ^= word * K1;
    return std::rotl(h, 29) * K2;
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

#if defined(__SSE2__)
// Whole steps of one block: range and sums in SSE2 registers, the hash from the same bytes.
void add_block(Sums &s, HashLanes &lanes, const uint8_t *p, size_t steps)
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
    alignas(16) uint8_t los[16], his[16];
    alignas(16) uint64_t sums[2];
    alignas(16) uint32_t square_sums[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(los), lo);
    _mm_store_si128(reinterpret_cast<__m128i *>(his), hi);
    _mm_store_si128(reinterpret_cast<__m128i *>(sums), sum);
    _mm_store_si128(reinterpret_cast<__m128i *>(square_sums), squares);
    s.lo = std::min(s.lo, *std::min_element(los, los + 16));
    s.hi = std::max(s.hi, *std::max_element(his, his + 16));
    s.sum += sums[0] + sums[1];
    for (uint32_t q : square_sums)
        s.squares += q;
}
#else
void add_block(Sums &s, HashLanes &lanes, const uint8_t *p, size_t steps)
{
    for (size_t k = 0; k < steps; ++k, p += STEP) {
        add_plain(s, p, STEP);
        hash_step(lanes, p);
    }
}
#endif

} // namespace

uint64_t frame_hash(std::span<const uint8_t> pixels)
{
    HashLanes lanes;
    const size_t whole = pixels.size() / STEP * STEP;
    for (size_t i = 0; i < whole; i += STEP)
        hash_step(lanes, pixels.data() + i);
    return hash_finish(lanes, pixels.data() + whole, pixels.size() - whole, pixels.size());
}

FrameMeasure measure_frame(std::span<const uint8_t> pixels)
{
    FrameMeasure m;
    Sums s;
    HashLanes lanes;
    const uint8_t *p = pixels.data();
    const size_t steps = pixels.size() / STEP;
    for (size_t done = 0; done < steps; done += BLOCK_STEPS) {
        const size_t n = std::min(BLOCK_STEPS, steps - done);
        add_block(s, lanes, p + done * STEP, n);
    }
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
