// json::from_text<FUZZ_RECORD> on any bytes: never crashes; the text route and the parsed
// value route agree on whether the input is a record; a record written back reads again and
// writes the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "json/src/json.hpp"
#include FUZZ_HEADER  // the type under test with its JSON fields

using Record = FUZZ_RECORD;

namespace {

// A non-finite double is written as null, which reads back as absent: compare from the
// second write on when the first one had to use null.
void check_round_trip(const Record& record) {
    const std::string first = json::to_json(record);
    auto again = json::from_text<Record>(first);
    if (!again) fuzz::fail("written record does not read", first, again.error().text());
    const std::string second = json::to_json(*again);
    if (first.find("null") == std::string::npos) {
        fuzz::same("record written twice", first, second);
        return;
    }
    auto third = json::from_text<Record>(second);
    if (!third) fuzz::fail("rewritten record does not read", second, third.error().text());
    fuzz::same("record written three times", second, json::to_json(*third));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = json::from_text<Record>(text);
    if (!record) {
        (void)record.error().text();
        (void)record.error().text_with_path();
    }

    auto value = json::parse(text);
    if (value) {
        auto from_value = json::from_value<Record>(*value);
        if (record.has_value() != from_value.has_value()) {
            fuzz::fail("from_text and from_value disagree",
                       record ? json::to_json(*record) : record.error().text(),
                       from_value ? json::to_json(*from_value) : from_value.error().text());
        }
        if (record) fuzz::same("from_text and from_value read", json::to_json(*record), json::to_json(*from_value));
    } else if (record) {
        fuzz::fail("a record read from text that does not parse", json::to_json(*record), value.error().text());
    }

    if (record) check_round_trip(*record);
    return 0;
}
