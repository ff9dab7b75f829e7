#include <gtest/gtest.h>

#include "quindle/src/text.hpp"
#include "quindle/src/uuid.hpp"

namespace {

using namespace quindle;

TEST(Text, LossyUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(text::lossy_utf8(std::string_view("Omni")), "Omni");
    EXPECT_EQ(text::lossy_utf8(std::string_view("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_EQ(text::lossy_utf8(std::string_view("a\xFF" "b")), "a" + r + "b");
    // A cut-short sequence is one replacement; a stray continuation byte is one each.
    EXPECT_EQ(text::lossy_utf8(std::string_view("\xE2\x82" "A")), r + "A");
    EXPECT_EQ(text::lossy_utf8(std::string_view("\x80\x80")), r + r);
    EXPECT_EQ(text::lossy_utf8(std::string_view("\xF0\x9F\x98")), r);
    EXPECT_EQ(text::lossy_utf8(std::string_view("\xED\xA0\x80")), r + r + r);  // surrogate
    EXPECT_EQ(text::lossy_utf8(std::string_view("\xC0\xAF")), r + r);          // overlong
    EXPECT_EQ(text::lossy_utf8(std::string_view("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

TEST(Text, TrimUnicodeSpace) {
    EXPECT_EQ(text::trim_unicode_space(" \t a b \r\n"), "a b");
    EXPECT_EQ(text::trim_unicode_space("\xE2\x80\x83x\xE2\x80\xA8"), "x");  // em space, line separator
    EXPECT_EQ(text::trim_unicode_space("\xC2\xA0"), "");
    EXPECT_EQ(text::trim_unicode_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
    EXPECT_EQ(text::trim_unicode_space("x\xA0"), "x\xA0");  // a stray byte is not a blank
}

TEST(Uuid, ParseAndText) {
    constexpr auto u = Uuid::parse("86602101-6B7E-439a-bdd1-489a3213e9bb");
    EXPECT_EQ(u.to_string(), "86602101-6b7e-439a-bdd1-489a3213e9bb");
    EXPECT_EQ(u.bytes[0], 0x86);
    EXPECT_EQ(Uuid::parse("not a uuid"), Uuid{});
}

}  // namespace
