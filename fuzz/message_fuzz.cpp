// The bus message reader and the configuration action reader on any bytes: never crash; the
// text route and the parsed-value route agree; what was read writes a text that reads again,
// and from the second generation on, writing and reading change nothing.
//
// Telemetry maps and configuration tables are unordered, so texts are compared with every
// object's members sorted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "json/src/json.hpp"
#include "model/src/message.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_json.hpp"
#include "model/src/message_json.hpp"

namespace {

void sort_members(json::Value& v) {
    if (auto* obj = v.object()) {
        for (auto& m : *obj) sort_members(m.second);
        std::stable_sort(obj->begin(), obj->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else if (auto* arr = std::get_if<json::Array>(&v.v)) {
        for (auto& e : *arr) sort_members(e);
    }
}

std::string canonical(const std::string& text) {
    auto v = json::parse(text);
    if (!v) fuzz::fail("written text does not parse", text, v.error().text());
    sort_members(*v);
    return json::to_text(*v);
}

void touch(const wrenfold::message::WrenfoldMessage& m) {
    (void)wrenfold::message::to_json(m.event);
    (void)wrenfold::message::is_actor_status_with_telemetry(m.event);
    if (m.raw_payload) (void)wrenfold::message::to_string(*m.raw_payload);
    if (const auto* command = std::get_if<wrenfold::message::ConfigCommand>(&m.event))
        (void)wrenfold::message::debug(*command->action);
}

void touch(const wrenfold::message::ConfigAction& a) { (void)wrenfold::message::debug(a); }

template <class T>
void check(std::string_view text) {
    auto record = json::from_text<T>(text);
    if (!record) {
        (void)record.error().text();
        (void)record.error().text_with_path();
    }

    auto value = json::parse(text);
    if (value) {
        auto from_value = json::from_value<T>(*value);
        if (record.has_value() != from_value.has_value()) {
            fuzz::fail("from_text and from_value disagree",
                       record ? json::to_json(*record) : record.error().text(),
                       from_value ? json::to_json(*from_value) : from_value.error().text());
        }
        if (record)
            fuzz::same("from_text and from_value read", canonical(json::to_json(*record)),
                       canonical(json::to_json(*from_value)));
    } else if (record) {
        fuzz::fail("a record read from text that does not parse", json::to_json(*record), value.error().text());
    }
    if (!record) return;
    touch(*record);

    // A non-finite number is written as null, which reads back as absent: the second
    // generation is the fixed point.
    const std::string first = json::to_json(*record);
    auto second = json::from_text<T>(first);
    if (!second) fuzz::fail("written record does not read", first, second.error().text());
    const std::string second_text = json::to_json(*second);
    auto third = json::from_text<T>(second_text);
    if (!third) fuzz::fail("rewritten record does not read", second_text, third.error().text());
    fuzz::same("record written three times", canonical(second_text), canonical(json::to_json(*third)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<wrenfold::message::WrenfoldMessage>(text);
    check<wrenfold::message::ConfigAction>(text);
    return 0;
}
