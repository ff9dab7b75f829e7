#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ble/src/claims.hpp"

namespace ble {
namespace {

TEST(ClaimTableTest, OneHolderPerAddressUntilItsClaimEnds) {
    const ClaimTable table;
    auto first = table.try_claim("aa:bb:cc:dd:ee:ff");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->address(), "AA:BB:CC:DD:EE:FF");
    EXPECT_FALSE(table.try_claim("AA:BB:CC:DD:EE:FF"));  // letter case does not matter
    auto other = table.try_claim("AA:BB:CC:DD:EE:01");
    ASSERT_TRUE(other);

    // A copy of the handle is the same table; a moved claim still holds the device.
    const ClaimTable copy = table;
    Claim moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(copy.try_claim("AA:BB:CC:DD:EE:FF"));

    // Assigning over a claim lets its device go.
    moved = std::move(*other);
    EXPECT_FALSE(table.try_claim("AA:BB:CC:DD:EE:01"));
    EXPECT_TRUE(table.try_claim("AA:BB:CC:DD:EE:FF"));
    moved = Claim();
    EXPECT_TRUE(table.try_claim("AA:BB:CC:DD:EE:01"));

    // Another table knows nothing of these claims.
    auto held = table.try_claim("AA:BB:CC:DD:EE:FF");
    EXPECT_TRUE(ClaimTable().try_claim("AA:BB:CC:DD:EE:FF"));
}

TEST(ClaimTableTest, RacingClaimsHaveOneWinner) {
    const ClaimTable table;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::optional<Claim>> won(4);
        std::vector<std::thread> threads;
        for (auto& w : won) threads.emplace_back([&table, &w] { w = table.try_claim("AA:BB:CC:DD:EE:FF"); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::count_if(won.begin(), won.end(), [](const auto& w) { return w.has_value(); }), 1) << round;
    }
}

}  // namespace
}  // namespace ble
