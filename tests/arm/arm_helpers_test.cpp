// The compiler's run-time helpers in the board image, run on qemu's ARMv4T model against the
// host's own arithmetic: integer division and modulo on a table of edge values and random
// pairs, soft-float arithmetic and conversions, and printf of floating point.
#include "arm_env.h"
#include "process_runner.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

using armtest::ArmTest;

// The attribute makes the compiler check the arguments against the format string, which matters
// here because the PRI macros must fit the width of each value.
__attribute__((format(printf, 1, 2))) std::string format(const char *spec, ...)
{
    // vsnprintf cuts longer text off without an error. The longest text made here is the largest
    // double with 25 decimals: 309 digits, the point and 25 more, 335 characters in all.
    char text[512];
    va_list ap;
    va_start(ap, spec);
    std::vsnprintf(text, sizeof text, spec, ap);
    va_end(ap);
    return text;
}

// One operation for the ARM program and the line it must print.
struct Case {
    // One line of the operations file, without its newline.
    std::string input;
    // Either the exact output line or one of the NaN markers, which same_result treats separately.
    std::string expected;
};

// 0, 1, all ones, every power of two and its neighbours, the extremes of the signed type.
template <typename T> std::vector<T> edge_values()
{
    using U = std::make_unsigned_t<T>;
    // The last entry is all ones: -1 for a signed type, the largest value for an unsigned one. For
    // signed types it meets min() in the pairs and so exercises the overflowing division.
    std::vector<T> values = {0,
                             1,
                             2,
                             3,
                             7,
                             10,
                             std::numeric_limits<T>::max(),
                             std::numeric_limits<T>::min(),
                             static_cast<T>(~U{0})};
    // The exponent goes 1, 2, 3, 4 and then in steps of five: 9, 14, 19, 24, 29 for 32 bits, and
    // on to 59 for 64 bits. This keeps the table small, since add_divisions pairs every value with
    // every other.
    for (unsigned k = 1; k < sizeof(T) * 8; k += (k < 4 ? 1 : 5)) {
        U power = U{1} << k;
        // For k = 4 this adds 16, 15 and 17. The work is done in the unsigned type, where it
        // cannot overflow; values already in the table are simply added again.
        for (U v : {power, U(power - 1), U(power + 1)})
            values.push_back(static_cast<T>(v));
    }
    if constexpr (std::is_signed_v<T>) {
        // The size is taken before the loop because the loop appends to the same vector; testing
        // against the growing size would never end.
        std::size_t n = values.size();
        // The most negative value is passed over, as its negation does not fit the type.
        for (std::size_t i = 0; i < n; ++i)
            if (values[i] != std::numeric_limits<T>::min())
                values.push_back(static_cast<T>(-values[i]));
        values.push_back(std::numeric_limits<T>::min() + 1);
    }
    return values;
}

// Random pairs of every magnitude: random bits shifted right by a random amount.
template <typename T> std::vector<std::pair<T, T>> random_pairs(std::mt19937_64 &random, int count)
{
    using U = std::make_unsigned_t<T>;
    std::vector<std::pair<T, T>> pairs;
    // The shift is between 0 and the width less one, so it is always defined. Without it nearly
    // all values would be close to full width and small quotients would dominate.
    auto value = [&] {
        return static_cast<T>(static_cast<U>(random()) >> (random() % (sizeof(T) * 8)));
    };
    // Counts the pairs kept, not the draws: a zero divisor is thrown away and drawn again, so the
    // result has exactly count pairs. A zero dividend is kept.
    while (static_cast<int>(pairs.size()) < count) {
        T a = value(), b = value();
        if (b != 0)
            pairs.emplace_back(a, b);
    }
    return pairs;
}

// The quotient and remainder as the helpers define them: the most negative value divided by
// -1 wraps (quotient the same value, remainder 0), which C leaves undefined.
template <typename T> std::pair<T, T> divide(T a, T b)
{
    // For 32 bits, -2147483648 / -1 gives {-2147483648, 0}. Computing it on the host would be
    // undefined and traps on x86.
    if constexpr (std::is_signed_v<T>)
        if (a == std::numeric_limits<T>::min() && b == -1)
            return {a, 0};
    return {static_cast<T>(a / b), static_cast<T>(a % b)};
}

template <typename T> std::string decimal(T v)
{
    if constexpr (std::is_signed_v<T>)
        return std::to_string(static_cast<long long>(v));
    else
        return std::to_string(static_cast<unsigned long long>(v));
}

// Crosses all edge values, leaving out zero divisors, and adds 300 random pairs. As an example, -7
// and 2 as s32 give the line "div s32 -7 2" and expect "-3 -1", since C truncates towards zero and
// the remainder takes the dividend's sign.
template <typename T>
void add_divisions(std::vector<Case> &cases, const char *type, std::mt19937_64 &random)
{
    auto values = edge_values<T>();
    std::vector<std::pair<T, T>> pairs;
    for (T a : values)
        for (T b : values)
            if (b != 0)
                pairs.emplace_back(a, b);
    auto more = random_pairs<T>(random, 300);
    pairs.insert(pairs.end(), more.begin(), more.end());
    for (auto [a, b] : pairs) {
        auto [q, r] = divide(a, b);
        cases.push_back({std::string("div ") + type + " " + decimal(a) + " " + decimal(b),
                         decimal(q) + " " + decimal(r)});
    }
}

const double DOUBLES[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.1,
                          1.0 / 3.0,
                          -2.5,
                          1e300,
                          -1e-300,
                          123456.789,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min() / 3.0,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};

const float FLOATS[] = {0.0f,
                        -0.0f,
                        1.0f,
                        -1.0f,
                        0.1f,
                        1.0f / 3.0f,
                        3.5f,
                        1e30f,
                        -1e-30f,
                        16777217.0f,
                        std::numeric_limits<float>::min(),
                        std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};

// NaN results are compared as NaN: which quiet NaN an invalid operation gives is the
// implementation's choice (x86 sets the sign bit, the soft-float routines do not).
const char *const NAN64 = "nan64";
const char *const NAN32 = "nan32";

// Any name other than the first three divides. The divisor may be zero, which gives an infinity or
// a NaN under IEEE arithmetic.
template <typename F> F apply(const std::string &op, F x, F y)
{
    if (op == "add")
        return x + y;
    if (op == "sub")
        return x - y;
    if (op == "mul")
        return x * y;
    return x / y;
}

// The bits of a value as the ARM program prints them: 16 hex digits for a double, 8 for a
// float.
std::string hex_bits(double d)
{
    return format("%016" PRIx64, std::bit_cast<uint64_t>(d));
}
std::string hex_bits(float f)
{
    return format("%08" PRIx32, std::bit_cast<uint32_t>(f));
}

// The four operations of one width ("f64", "f32") on every pair of the table's values and on
// 200 random pairs of bit patterns.
template <typename F, std::size_t N>
void add_arithmetic(std::vector<Case> &cases, const char *kind, const F (&table)[N],
                    const char *nan, std::mt19937_64 &random)
{
    using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
    std::vector<std::pair<F, F>> pairs;
    for (F a : table)
        for (F b : table)
            pairs.emplace_back(a, b);
    for (int i = 0; i < 200; ++i)
        pairs.emplace_back(std::bit_cast<F>(static_cast<Bits>(random())),
                           std::bit_cast<F>(static_cast<Bits>(random())));
    for (const char *op : {"add", "sub", "mul", "div"}) {
        for (auto [a, b] : pairs) {
            F r = apply(op, a, b);
            cases.push_back(
                {format("%s %s %s %s", kind, op, hex_bits(a).c_str(), hex_bits(b).c_str()),
                 std::isnan(r) ? nan : hex_bits(r)});
        }
    }
}

// Values inside the int32 range, so that every conversion the program makes is defined.
const double CONVERTED[] = {0.0,    -0.0,      0.5,         -0.5,         1.9,           -1.9,
                            2.5,    12345.678, -98765.4321, 2147483647.0, -2147483648.0, 16777217.0,
                            1e-310, 0.1,       4294967.295, -1.0};

void add_conversions(std::vector<Case> &cases)
{
    for (double d : CONVERTED) {
        int32_t i = static_cast<int32_t>(d);
        int64_t l = static_cast<int64_t>(d);
        uint32_t u = d < 0 ? 0 : static_cast<uint32_t>(d);
        uint64_t ul = d < 0 ? 0 : static_cast<uint64_t>(d);
        cases.push_back({format("cvt %016" PRIx64, std::bit_cast<uint64_t>(d)),
                         format("%" PRId32 " %" PRIu32 " %" PRId64 " %" PRIu64 " %08" PRIx32
                                " %016" PRIx64 " %016" PRIx64,
                                i, u, l, ul, std::bit_cast<uint32_t>(static_cast<float>(d)),
                                std::bit_cast<uint64_t>(static_cast<double>(i)),
                                std::bit_cast<uint64_t>(static_cast<double>(l)))});
    }
}

// Both C libraries print the exactly rounded decimal value.
const double PRINTED[] = {0.0,       -0.0,        0.1,
                          1.0 / 3.0, 2.5,         -123456.789,
                          1e21,      1e300,       5e-324,
                          1.5e-10,   0.125,       std::numeric_limits<double>::max(),
                          1e-300,    9.999999e22, std::numeric_limits<double>::infinity()};

void add_printing(std::vector<Case> &cases)
{
    for (double d : PRINTED) {
        for (int digits : {0, 3, 17, 25}) {
            auto bits = std::bit_cast<uint64_t>(d);
            cases.push_back(
                {format("fmt e %d %016" PRIx64, digits, bits), format("%.*e", digits, d)});
            cases.push_back(
                {format("fmt f %d %016" PRIx64, digits, bits), format("%.*f", digits, d)});
            cases.push_back(
                {format("fmt g %d %016" PRIx64, digits, bits), format("%.*g", digits, d)});
        }
    }
}

bool same_result(const std::string &expected, const std::string &got)
{
    if (expected == NAN64)
        return got.size() == 16 && std::isnan(std::bit_cast<double>(std::stoull(got, nullptr, 16)));
    if (expected == NAN32)
        return got.size() == 8 && std::isnan(std::bit_cast<float>(
                                      static_cast<uint32_t>(std::stoul(got, nullptr, 16))));
    return expected == got;
}

// Runs the cases through the board image's helper program and compares line by line.
void expect_host_results(const armtest::ArmBuild &build, const std::vector<Case> &cases)
{
    // Thousands of lines: a file, not standard input, which the runner writes all at once.
    testsupport::TempDir dir;
    std::ofstream input(dir.file("operations.txt"));
    for (const auto &c : cases)
        input << c.input << "\n";
    // Closing flushes the buffered lines; the program would otherwise read a file with its end
    // missing.
    input.close();
    auto argv = armtest::qemu_for(build);
    argv.insert(argv.end(), {build.get("arm_helpers"), dir.file("operations.txt")});
    auto result = testsupport::run_process(argv, armtest::run_options());
    // The assertion returns from this function only, which is why it has to return void.
    ASSERT_EQ(result.status, 0) << result.err;

    std::istringstream out(result.out);
    std::string line;
    int wrong = 0;
    for (const auto &c : cases) {
        // Results are matched to cases by position. Once the output runs out, one failure stands
        // for all the remaining cases.
        if (!std::getline(out, line)) {
            ADD_FAILURE() << "no result for " << c.input << " and the rest";
            return;
        }
        // The order of the two conditions matters: wrong grows only on a mismatch, and it keeps
        // growing after the first 20 have been printed, so the check after the loop reports the
        // full number.
        if (!same_result(c.expected, line) && ++wrong <= 20)
            ADD_FAILURE() << c.input << ": ARM " << line << ", host " << c.expected;
    }
    EXPECT_EQ(wrong, 0) << "operations with a result other than the host's";
    EXPECT_FALSE(std::getline(out, line)) << "more output than operations: " << line;
}

TEST_F(ArmTest, DivisionHelpersMatchHostArithmetic)
{
    // The fixed seed makes a failure repeatable. The four calls share the generator, so changing
    // their order or the number of pairs changes the random operands of the later types.
    std::mt19937_64 random(20240607);
    std::vector<Case> cases;
    add_divisions<uint32_t>(cases, "u32", random);
    add_divisions<int32_t>(cases, "s32", random);
    add_divisions<uint64_t>(cases, "u64", random);
    add_divisions<int64_t>(cases, "s64", random);
    expect_host_results(static_, cases);
}

TEST_F(ArmTest, SoftFloatHelpersMatchHostArithmetic)
{
    std::mt19937_64 random(19700101);
    std::vector<Case> cases;
    add_arithmetic(cases, "f64", DOUBLES, NAN64, random);
    add_arithmetic(cases, "f32", FLOATS, NAN32, random);
    add_conversions(cases);
    expect_host_results(static_, cases);
}

TEST_F(ArmTest, FloatingPointPrintfMatchesHost)
{
    std::vector<Case> cases;
    add_printing(cases);
    expect_host_results(static_, cases);
}

} // namespace
