#include <gtest/gtest.h>

#include <optional>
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
    *first = Claim();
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

// A search that finds the device taken learns who took it, for as long as that claim lasts.
TEST(ClaimTableTest, ARefusedClaimNamesTheHolder) {
    const ClaimTable table;
    auto first = table.try_claim("aa:bb:cc:dd:ee:ff", "r10.0");
    ASSERT_TRUE(first);
    const auto refused = table.try_claim("AA:BB:CC:DD:EE:FF", "r10.1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().address, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(refused.error().holder, "r10.0");

    // Let go, the device is the next claimant's, under its own name.
    *first = Claim();
    auto second = table.try_claim("AA:BB:CC:DD:EE:FF", "r10.1");
    ASSERT_TRUE(second);
    EXPECT_EQ(table.try_claim("aa:bb:cc:dd:ee:ff", "r10.0").error().holder, "r10.1");
}

TEST(ClaimTableTest, RacingClaimsHaveOneWinner) {
    const ClaimTable table;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::optional<Claim>> won(4);
        std::vector<std::thread> threads;
        for (auto& w : won)
            threads.emplace_back([&table, &w] {
                if (auto claim = table.try_claim("AA:BB:CC:DD:EE:FF")) w = std::move(*claim);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::count_if(won.begin(), won.end(), [](const auto& w) { return w.has_value(); }), 1) << round;
    }
}

}  // namespace
}  // namespace ble
