// The bytes a reply hands back: kept in the reply or a view of the model's, cut to size.
#include "models/device_model.h"

#include <gtest/gtest.h>
#include <numeric>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using vboard::ReplyBytes;

Bytes counting(std::size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{1});
    return b;
}

TEST(ReplyBytes, KeepsACopyOrViewsTheModelsBytesAndCutsThem)
{
    for (std::size_t n : {std::size_t{0}, std::size_t{2}, ReplyBytes::KEPT, ReplyBytes::KEPT + 1,
                          std::size_t{4096}}) {
        Bytes source = counting(n);
        ReplyBytes kept;
        kept.assign(source);
        ReplyBytes viewed;
        viewed.view(source);
        std::fill(source.begin(), source.end(), std::uint8_t{0});
        EXPECT_EQ(kept, counting(n)) << n << ": a copy does not follow its source";
        EXPECT_EQ(viewed, source) << n << ": a view does";
        if (n > 0) {
            EXPECT_EQ(viewed.data(), source.data()) << n;
        }

        kept.truncate(n / 2);
        EXPECT_EQ(kept, counting(n / 2)) << n;
        kept.truncate(n + 10);
        EXPECT_EQ(kept.size(), n / 2) << n << ": truncate never lengthens";
        const ReplyBytes copy = kept;
        EXPECT_EQ(copy, Bytes(kept.begin(), kept.end())) << n;
        kept.clear();
        EXPECT_TRUE(kept.empty());
    }
}

TEST(ReplyBytes, MakeGivesZeroedRoomAfterAView)
{
    Bytes held = counting(8);
    ReplyBytes r;
    r.view(held);
    std::uint8_t *room = r.make(3);
    EXPECT_NE(room, held.data());
    EXPECT_EQ(r, (Bytes{0, 0, 0}));
    room[1] = 7;
    EXPECT_EQ(r, (Bytes{0, 7, 0}));
    EXPECT_EQ(held, counting(8));
}

} // namespace
