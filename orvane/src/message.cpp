/*
 * Turns wire text into a VnpMessage and back. Parsing runs in stages: the text becomes a JSON
 * tree, repeated keys are collapsed, and the top-level keys then pick the type the whole tree is
 * read as. A JSON error from either the parse or the typed read comes back wrapped as a VnpError.
 */
#include "orvane/src/message.hpp"

#include <algorithm>
#include <utility>

#include "json/src/json.hpp"
#include "orvane/src/message_json.hpp"

namespace orvane::message {

std::string_view to_string(Severity s) { return json::word(s); }
std::string_view to_string(Handedness h) { return json::word(h); }
std::string_view to_string(DetectionMode m) { return json::word(m); }

namespace {

bool has_key(const json::Object& members, std::string_view key) {
    return std::any_of(members.begin(), members.end(), [&](const json::Member& m) { return m.first == key; });
}

template <class T>
tl::expected<VnpMessage, error::VnpError> read_as(const json::Value& value) {
    auto read = json::from_value<T>(value);
    if (!read) return tl::unexpected(error::VnpError::json(std::move(read.error())));
    return VnpMessage{std::move(*read)};
}

}  // namespace

tl::expected<VnpMessage, error::VnpError> VnpMessage::parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return tl::unexpected(error::VnpError::json(std::move(parsed.error())));
    json::Value& value = *parsed;
    // A peer's repeated key means its last value, never a duplicate-field error.
    json::keep_last_members(value);

    if (const json::Object* members = value.object()) {
        // This test has to come before the one for "kind":
        // {"device":"d","kind":"init","version":"1"} is read as an envelope and fails for want of
        // "event".
        if (has_key(*members, "device")) return read_as<VnpEnvelope>(value);
        if (has_key(*members, "kind")) return read_as<VnpProtocolMessage>(value);
    }
    return VnpMessage{VnpProtocolMessage{protocol::Unknown{}}};
}

tl::expected<std::string, error::VnpError> VnpMessage::to_json() const {
    // Only the inner alternative is written, so the text carries no sign of the outer variant.
    return std::visit([](const auto& m) { return json::to_json(m); }, value);
}

}  // namespace orvane::message
