/*
 * Checks the JSON library from outside: small record, enum and variant types are described to it,
 * then read from text or from a parsed value, and written back. The cases pin exact error texts
 * with line and column, so a changed message, field name or field order shows up here. Further
 * tests cover malformed input, the nesting bound, string escapes, UTF-8 repair and cutting, and
 * the collapsing of repeated keys.
 */
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "json/src/lossy.hpp"
#include "json/src/utf8.hpp"

namespace {

enum class Color { Red, Green, Blue };
enum class Side { Left, Right };

}  // namespace

// Words stand in enumerator order, since a word's position gives the enumerator: "blue" at
// position 2 reads as Color::Blue. The unknown variant message lists them in the same order.
template <>
struct json::EnumWords<Color> {
    static constexpr std::string_view name = "enum Color";
    static constexpr std::array<std::string_view, 3> words{"red", "green", "blue"};
};
// Two words instead of three, so that the other wording of the message is covered: "expected
// `left` or `right`" rather than "expected one of".
template <>
struct json::EnumWords<Side> {
    static constexpr std::string_view name = "enum Side";
    static constexpr std::array<std::string_view, 2> words{"left", "right"};
};

namespace {

// Output follows the order in json_fields, not the input: a text giving n before x is written back
// with x first. The json_name is the text that type errors quote.
struct Inner {
    std::optional<double> x;
    std::optional<std::int32_t> n;
    static constexpr std::string_view json_name = "struct Inner";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("x", &Inner::x), json::optional("n", &Inner::n)};
    }
    friend bool operator==(const Inner&, const Inner&) = default;
};

// Not empty on purpose: a missing "tags" must give these two entries, which a plain
// default-constructed vector would not show.
std::vector<std::string> default_tags() { return {"a", "b"}; }

// Mixes the kinds of field: required, optional, defaulted with or without a function, and optional
// but demanded in the array form. The order in json_fields is also the position in the array form,
// so adding or moving a field changes the lengths in the expected messages.
struct Outer {
    std::string name;
    std::uint32_t id = 0;
    std::optional<Inner> inner;
    std::vector<std::string> tags;
    std::optional<Color> color;
    std::map<std::string, Inner> table;
    static constexpr std::string_view json_name = "struct Outer";
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("name", &Outer::name),
                          json::required("id", &Outer::id),
                          json::optional("inner", &Outer::inner),
                          json::defaulted("tags", &Outer::tags, &default_tags),
                          json::optional("color", &Outer::color).in_array(),
                          json::defaulted("table", &Outer::table)};
    }
};

struct Ping {
    std::uint32_t seq = 0;
    static constexpr std::string_view json_name = "struct variant Msg::Ping";
    static constexpr auto json_fields() { return std::tuple{json::required("seq", &Ping::seq)}; }
};
struct Note {
    std::string text;
    std::optional<Side> side;
    static constexpr std::string_view json_name = "struct variant Msg::Note";
    static constexpr auto json_fields() {
        return std::tuple{json::required("text", &Note::text), json::optional("side", &Note::side)};
    }
};
using Msg = std::variant<Ping, Note>;

}  // namespace

// Words stand in the order of the variant's alternatives, so "ping" selects Ping and "note"
// selects Note. With index_allowed the tag may also be a number: 0 selects Ping, while 2 is out of
// range.
template <>
struct json::TaggedWords<Msg> {
    static constexpr std::string_view name = "internally tagged enum Msg";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> words{"ping", "note"};
    static constexpr bool index_allowed = true;
};

namespace {

// On an unexpected success the check fails and an empty string comes back, so the error is not
// read from a result that holds a value.
std::string error_of(std::string_view text) {
    auto r = json::from_text<Outer>(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().text();
}

// The unknown key "extra" is skipped along with its nested content. In the output the absent color
// is left out, whereas the empty table is written as {}, and x gains a point because it is a
// double.
TEST(Record, ObjectFormDefaultsUnknownKeysAndOrder) {
    auto r = json::from_text<Outer>(R"({"extra":{"a":[1,{"b":null}]},"id":7,"inner":{"n":-3,"x":2}})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->id, 7u);
    EXPECT_EQ(r->inner, (Inner{2.0, -3}));
    EXPECT_EQ(r->tags, default_tags());
    EXPECT_EQ(json::to_json(*r), R"({"name":"","id":7,"inner":{"x":2.0,"n":-3},"tags":["a","b"],"table":{}})");
}

// Columns count from 1. Scalars are reported at their last byte, as -1 in {"id":-1} at column 8; a
// map or list of the wrong type at the byte before its bracket; a duplicate key at the colon after
// it. An integer out of range is an invalid value, 4294967296 being one above the u32 maximum,
// while 42.0 is an invalid type although it is whole.
TEST(Record, FieldErrors) {
    struct Case {
        const char* input;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name":"a"})", "missing field `id` at line 1 column 12"},
        {R"({"inner":null,"id":1,"inner":null})", "duplicate field `inner` at line 1 column 29"},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {R"({"id":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":42.0})", "invalid type: floating point `42.0`, expected u32 at line 1 column 10"},
        {R"({"id":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 9"},
        {R"({"id":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 9"},
        {R"({"id":1,"name":null})", "invalid type: null, expected a string at line 1 column 19"},
        {R"({"id":1,"inner":{"n":3000000000}})", "invalid value: integer `3000000000`, expected i32 at line 1 column 31"},
        {R"({"id":1,"inner":{"n":2.5}})", "invalid type: floating point `2.5`, expected i32 at line 1 column 24"},
        {R"({"id":1,"inner":true})", "invalid type: boolean `true`, expected struct Inner at line 1 column 20"},
        {R"({"id":1,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
        {R"({"id":1,"table":[]})", "invalid type: sequence, expected a map at line 1 column 16"},
        {R"("x")", "invalid type: string \"x\", expected struct Outer at line 1 column 3"},
        {R"({"id":1,"color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 21"},
        {R"({"id":1,"color":5})", "expected value at line 1 column 16"},
        {R"({"id":1,"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 24"},
        {R"({"id":1,"color":{}})", "expected value at line 1 column 18"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

// Missing trailing elements are accepted if their fields allow it, and the length reported is the
// position of the first one that does not. For ["n",3] inner and tags may be absent, so the error
// comes at color, position 4; for [] it comes at id, position 1.
TEST(Record, ArrayForm) {
    auto r = json::from_text<Outer>(R"(["n",3,null,["x"],"blue"])");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, 3u);
    EXPECT_EQ(r->color, Color::Blue);
    EXPECT_EQ(r->tags, std::vector<std::string>{"x"});
    // Position 4 (color) is required in the array form even though it is optional.
    EXPECT_EQ(error_of(R"(["n",3])"), "invalid length 4, expected struct Outer with 6 elements at line 1 column 7");
    EXPECT_EQ(error_of(R"([])"), "invalid length 1, expected struct Outer with 6 elements at line 1 column 2");
    EXPECT_EQ(error_of(R"(["n",3,null,[],null,{},1])"), "trailing characters at line 1 column 24");
    EXPECT_EQ(error_of(R"(["n",3,null,[],null,{},])"), "trailing comma at line 1 column 24");
    // A parsed value knows its full size, so the message counts all 7 elements, where reading from
    // text stops at the first surplus one. It carries no position either.
    auto v = json::parse(R"(["n",3,null,[],null,{},1])");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::from_value<Outer>(*v).error().text(), "invalid length 7, expected 6 elements in sequence");
}

// Reading from a parsed value words some errors differently from reading text: the number 5 as a
// color gives an invalid type here but "expected value" in FieldErrors. There is no position to
// report, so line stays 0.
TEST(Record, ColorFromParsedValue) {
    auto read = [](const char* text) {
        auto v = json::parse(text);
        EXPECT_TRUE(v);
        return json::from_value<Outer>(*v);
    };
    // An enum may also be an object with the word as its single key and null as its value.
    EXPECT_EQ(read(R"({"id":1,"color":{"green":null}})")->color, Color::Green);
    EXPECT_EQ(read(R"({"id":1,"color":5})").error().text(), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(read(R"({"id":1,"color":{"red":null,"blue":null}})").error().text(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read(R"({"id":1,"color":{"red":null,"blue":null}})").error().line, 0u);
}

// Struct fields and map keys are joined with dots, list positions stand in brackets. A duplicate
// key is charged to the object that holds it, hence table.k and not table.k.x. An error after the
// whole value has no path, and text_with_path then adds no prefix.
TEST(Record, PathReporting) {
    auto r = json::from_text<Outer>(R"({"id":1,"table":{"k":{"x":"no"}}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path(), "table.k.x");
    EXPECT_EQ(r.error().text_with_path(), "table.k.x: invalid type: string \"no\", expected f64 at line 1 column 30");
    r = json::from_text<Outer>(R"({"id":1,"tags":["a","b",7]})");
    EXPECT_EQ(r.error().path(), "tags[2]");
    r = json::from_text<Outer>(R"({"id":1,"table":{"k":{"x":1,"x":2}}})");
    EXPECT_EQ(r.error().path(), "table.k");
    r = json::from_text<Outer>(R"({"id":1} x)");
    EXPECT_EQ(r.error().text_with_path(), "trailing characters at line 1 column 10");
}

// The eof flag tells input that merely stops too soon from input that is wrong, which matters to a
// caller that could wait for more. For truncated input the column is that of the last byte, so
// empty input gives column 0. Values under the unknown key "x" are still checked while being
// skipped, as tru and 1e999 show.
TEST(Syntax, MalformedInputGivesErrorsNeverCrashes) {
    struct Case {
        std::string input;
        const char* error;
        bool eof;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0", true},
        {"{", "EOF while parsing an object at line 1 column 1", true},
        {R"({"id":)", "EOF while parsing a value at line 1 column 6", true},
        {R"({"id":1)", "EOF while parsing an object at line 1 column 7", true},
        {R"({"name":"ab)", "EOF while parsing a string at line 1 column 11", true},
        {R"({"tags":["a")", "EOF while parsing a list at line 1 column 12", true},
        {R"({"id":1,})", "trailing comma at line 1 column 9", false},
        {R"({"id":1}})", "trailing characters at line 1 column 9", false},
        {R"({id:1})", "key must be a string at line 1 column 2", false},
        {R"({"id" 1})", "expected `:` at line 1 column 7", false},
        {R"({"id":1 "x":2})", "expected `,` or `}` at line 1 column 9", false},
        {R"({"id":01})", "invalid number at line 1 column 8", false},
        {R"({"id":1,"x":tru})", "expected ident at line 1 column 16", false},
        {R"({"id":1,"x":1e999})", "number out of range at line 1 column 17", false},
        {"{\"id\":1,\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18", false},
        {"{\"id\":1,\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 17", false},
        {"{\"id\":1,\"name\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 17", false},
        {R"({"id":1,"name":"\x"})", "invalid escape at line 1 column 18", false},
        {R"({"id":1,"name":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 22", false},
        {R"({"id":1,"x":[1,2)", "EOF while parsing a list at line 1 column 16", true},
        {"{\n\"id\":1,\n  \"id\":2}", "duplicate field `id` at line 3 column 7", false},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<Outer>(c.input);
        // Has to stop the test, since the lines below read the error.
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().text(), c.error) << c.input;
        EXPECT_EQ(r.error().is_eof(), c.eof) << c.input;
    }
}

// Depth must end in an error before recursion can exhaust the stack, hence the 100000 brackets.
// The second input puts 200 levels under an unknown key, because skipping a value needs the bound
// as well. The last line keeps 127 levels acceptable.
TEST(Syntax, NestingIsBounded) {
    std::string deep(100000, '[');
    auto r = json::parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "recursion limit exceeded");
    auto skipped = json::from_text<Outer>(R"({"id":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}");
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().detail, "recursion limit exceeded");
    EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')));
}

TEST(Strings, EscapesAndUtf8) {
    auto v = json::parse(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "héllo"])");
    ASSERT_TRUE(v) << v.error().text();
    const auto& a = *v->array();
    EXPECT_EQ(*a[0].string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(json::to_text(*v), "[\"\\\"\\\\/\\b\\f\\n\\r\\t\xc3\xa9\xf0\x9f\x98\x80\",\"h\xc3\xa9llo\"]");
    // The literals are split because a hex escape takes in all the hex digits that follow, and b
    // is one.
    EXPECT_EQ(json::to_text(json::Value("a\x01\xff" "b")), "\"a\\u0001\xef\xbf\xbd" "b\"");
}

// The two repairs differ on sequences that are cut short: E2 82 before x gives two marks when
// replacing byte by byte but one when lossy. They agree on ED A0 80, since A0 may not follow ED,
// which leaves three separate bad bytes, and on C0 AF, since C0 cannot start a sequence.
TEST(Strings, Utf8RepairReplacingAndLossy) {
    struct Case {
        std::string_view in;
        bool valid;
        std::string_view replacing;  // one U+FFFD per stray byte
        std::string_view lossy;      // one U+FFFD per ill-formed subsequence
    };
    const Case cases[] = {
        {"plain \xC3\xA9", true, "plain \xC3\xA9", "plain \xC3\xA9"},
        {"", true, "", ""},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82" "x", false, "\xEF\xBF\xBD\xEF\xBF\xBD" "x", "\xEF\xBF\xBD" "x"},
        {"\xF0\x9F\x98", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80!", true, "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(json::utf8_replacing(c.in), c.replacing) << c.in;
        EXPECT_EQ(json::lossy_utf8(c.in), c.lossy) << c.in;
    }
}

// Sizes are in bytes, and the result is how many to keep without splitting a character. In a€ the
// euro sign fills bytes 1 to 3, so bounds 2 and 3 both fall inside it and the cut moves back to 1.
// Bytes that form no whole character give nothing to protect, so there the bound itself stands.
TEST(Strings, Utf8CutKeepsWholeCharacters) {
    struct Case {
        std::string_view in;
        std::size_t most;
        std::size_t kept;
    };
    const Case cases[] = {
        {"abc", 5, 3},  // no longer than the bound: all of it
        {"abc", 3, 3},
        {"abcd", 3, 3},
        {"", 0, 0},
        {"ab\xC3\xA9", 3, 2},                                    // é across the bound
        {"a\xE2\x82\xAC", 2, 1},   {"a\xE2\x82\xAC", 3, 1},      // €
        {"a\xF0\x9F\x98\x80", 2, 1}, {"a\xF0\x9F\x98\x80", 4, 1},  // 😀
        {"\xC3\xA9x", 2, 2},                                     // the bound between two characters
        {"\xC3\xA9", 1, 0},
        {"a\x80\x80", 1, 1}, {"a\x80\x80", 2, 2},                // stray bytes: cut at the bound
        {"a\xE2\x82x", 2, 2},                                    // a sequence broken off
    };
    for (const auto& c : cases) EXPECT_EQ(json::utf8_cut(c.in, c.most), c.kept) << c.in << " at " << c.most;
}

// The tag may come after other members, yet it is written first. In the array form it is the first
// element.
TEST(Tagged, TagAnywhereAndErrorsAfterTheObject) {
    auto r = json::from_text<Msg>(R"({"seq":4,"kind":"ping"})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(std::get<Ping>(*r).seq, 4u);
    EXPECT_EQ(json::to_json(*r), R"({"kind":"ping","seq":4})");
    EXPECT_EQ(std::get<Note>(*json::from_text<Msg>(R"(["note","hi","left"])")).side, Side::Left);
    EXPECT_EQ(std::get<Ping>(*json::from_text<Msg>(R"({"kind":0,"seq":1})")).seq, 1u);

    struct Case {
        const char* input;
        const char* error;
    };
    // Errors in the content are reported at the closing bracket, not at the offending member: the
    // repeated seq gives column 31, the end of the object. Array lengths leave out the tag, so
    // ["ping"] has length 0 and ["ping",1,2] has length 2.
    const Case cases[] = {
        {R"({"seq":1})", "missing field `kind` at line 1 column 9"},
        {R"({"kind":"ping","kind":"ping","seq":1})", "duplicate field `kind` at line 1 column 37"},
        {R"({"kind":"Ping"})", "unknown variant `Ping`, expected `ping` or `note` at line 1 column 15"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 13"},
        {R"({"kind":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 10"},
        {R"({"kind":"note","side":"up"})", "unknown variant `up`, expected `left` or `right` at line 1 column 27"},
        {R"({"kind":"note","side":5})", "invalid type: integer `5`, expected string or map at line 1 column 24"},
        {R"({"kind":"ping","seq":1,"seq":2})", "duplicate field `seq` at line 1 column 31"},
        {R"(["ping"])", "invalid length 0, expected struct variant Msg::Ping with 1 element at line 1 column 8"},
        {R"(["ping",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 12"},
        {R"([])", "missing field `kind` at line 1 column 2"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum Msg at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto e = json::from_text<Msg>(c.input);
        ASSERT_FALSE(e) << c.input;
        EXPECT_EQ(e.error().text(), c.error) << c.input;
    }
}

}  // namespace

namespace {

// The surviving "a" holds the last value and stands before "b". The repeated y lies in an object
// inside a list inside that value, so the collapse must go through lists as well as objects.
TEST(Value, KeepLastMembersCollapsesRepeatedKeysAtEveryDepth) {
    auto v = json::parse(R"({"a":1,"b":{"x":1,"x":2},"a":[{"y":1,"y":3}]})");
    ASSERT_TRUE(v);
    json::keep_last_members(*v);
    EXPECT_EQ(json::to_text(*v), R"({"a":[{"y":3}],"b":{"x":2}})");
}

}  // namespace
