// The result type: a value or a sentence, and the value moved out whole.
#include "base/result.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using tobrin::base::Error;
using tobrin::base::Result;

namespace
{

Result<int> half(int n)
{
    // Compared with 0 and not with 1, because the remainder of a negative odd number is -1 in C++.
    if (n % 2 != 0)
        return Error{std::to_string(n) + " is odd"};
    return n / 2;
}

} // namespace

TEST(Result, HoldsTheValueOrTheSentence)
{
    const auto good = half(8);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 4);
    const auto bad = half(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "7 is odd");
}

TEST(Result, AStringValueIsNotTakenForAnError)
{
    // Value and sentence are both text here, so only the Error type tells a failure from a
    // success.
    Result<std::string> value = std::string("fine");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 4u);
    Result<std::string> error = Error{"broken"};
    ASSERT_FALSE(error);
    EXPECT_EQ(error.message(), "broken");
}

TEST(Result, MovesAValueThatCannotBeCopied)
{
    Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    // A unique_ptr cannot be copied, so value() is called on the moved result to hand the pointer
    // itself over.
    std::unique_ptr<int> p = std::move(r).value();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, 5);
}

TEST(Result, VoidIsSuccessOrASentence)
{
    // With no value to give, a default-constructed result already means success, and its message
    // is empty.
    Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_EQ(done.message(), "");
    Result<void> failed = Error{"disk full"};
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.message(), "disk full");
}

TEST(Result, IntoMovesTheValueOrPassesTheSentenceOn)
{
    std::unique_ptr<int> to;
    Result<std::unique_ptr<int>> given = std::make_unique<int>(3);
    ASSERT_TRUE(std::move(given).into(to));
    ASSERT_TRUE(to);
    EXPECT_EQ(*to, 3);

    // The 1 is there to be seen unchanged: a refused result passes its sentence on and leaves the
    // target alone.
    int kept = 1;
    const Result<void> passed = half(5).into(kept);
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.message(), "5 is odd");
    EXPECT_EQ(kept, 1);
}
