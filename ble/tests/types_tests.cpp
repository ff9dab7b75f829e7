/*
 * Pins the text forms of UUIDs, addresses and errors. Parsing takes either letter case and writing
 * settles on one, so texts that differ only in case become the same value.
 */
#include <gtest/gtest.h>

#include "ble/src/address.hpp"
#include "ble/src/error.hpp"
#include "ble/src/uuid.hpp"

namespace ble {
namespace {

TEST(UuidTest, ParsesEitherCaseAndWritesLowerCase) {
    constexpr Uuid lower = uuid("6a4e2810-667b-11e3-949a-0800200c9a66");
    auto upper = Uuid::parse("6A4E2810-667B-11E3-949A-0800200C9A66");
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, lower);
    EXPECT_EQ(upper->to_string(), "6a4e2810-667b-11e3-949a-0800200c9a66");
    EXPECT_EQ(device_name_uuid.to_string(), "00002a00-0000-1000-8000-00805f9b34fb");
    // In turn: empty, no dashes, a digit that is not hexadecimal, one digit too many, and a wrong
    // separator at the right place.
    for (const char* bad : {"", "6a4e2810667b11e3949a0800200c9a66", "6a4e2810-667b-11e3-949a-0800200c9a6g",
                            "6a4e2810-667b-11e3-949a-0800200c9a666", "6a4e2810+667b-11e3-949a-0800200c9a66"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(AddressTest, ParsesEitherCaseAndWritesUpperCase) {
    auto a = Address::parse("aa:bb:cc:dd:ee:0f");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to_string(), "AA:BB:CC:DD:EE:0F");
    EXPECT_FALSE(a->is_zero());
    EXPECT_TRUE(Address{}.is_zero());
    // Five bytes instead of six, dashes for colons, and a trailing colon after a complete address
    // are all refused.
    for (const char* bad : {"", "AA:BB:CC:DD:EE", "AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FG", "AA:BB:CC:DD:EE:FF:"}) {
        EXPECT_FALSE(Address::parse(bad)) << bad;
    }
}

TEST(ErrorTest, TextIsKindThenDetail) {
    // Without a detail the kind stands alone, with no colon after it.
    EXPECT_EQ(Error{Code::TimedOut}.text(), "timed out");
    EXPECT_EQ((Error{Code::PermissionDenied, "org.freedesktop.DBus.Error.AccessDenied"}.text()),
              "permission denied: org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(text(Code::NotConnected), "not connected");
    EXPECT_EQ(text(Code::NotFound), "not found");
    EXPECT_EQ(text(Code::Other), "failed");
}

}  // namespace
}  // namespace ble
