/*
 * Implements the envelope's chaining builders and its JSON entry points. The rvalue builders
 * change the message in place and move it on; the const ones copy it first and leave the original
 * alone.
 */
#include "model/src/message.hpp"

#include <utility>

#include "json/src/json.hpp"
#include "model/src/message_json.hpp"

namespace wrenfold::message {

WrenfoldMessage WrenfoldMessage::with_actor(std::string_view id) && {
    actor.assign(id);
    return std::move(*this);
}
// The temporary copy selects the rvalue overload, so this call does not recurse into itself.
WrenfoldMessage WrenfoldMessage::with_actor(std::string_view id) const& { return WrenfoldMessage(*this).with_actor(id); }

WrenfoldMessage WrenfoldMessage::with_device(std::string_view name) && {
    device.emplace(name);
    return std::move(*this);
}
WrenfoldMessage WrenfoldMessage::with_device(std::string_view name) const& {
    return WrenfoldMessage(*this).with_device(name);
}

// The payload passes through bounded before it is stored, and raw_binary ends here too; assigning
// raw_payload directly would skip that step.
WrenfoldMessage WrenfoldMessage::raw(RawPayload payload) && {
    raw_payload = bounded(std::move(payload));
    return std::move(*this);
}
WrenfoldMessage WrenfoldMessage::raw(RawPayload payload) const& { return WrenfoldMessage(*this).raw(std::move(payload)); }

WrenfoldMessage WrenfoldMessage::raw_binary(std::vector<std::uint8_t> bytes) && {
    return std::move(*this).raw(RawPayload{RawPayload::Binary{std::move(bytes)}});
}
WrenfoldMessage WrenfoldMessage::raw_binary(std::vector<std::uint8_t> bytes) const& {
    return WrenfoldMessage(*this).raw_binary(std::move(bytes));
}

std::string to_json(const WrenfoldMessage& message) { return json::to_json(message); }

std::string to_json(const WrenfoldEvent& event) { return json::to_json(event); }

tl::expected<WrenfoldMessage, json::Error> read_message(std::string_view text) {
    return json::from_text<WrenfoldMessage>(text);
}

}  // namespace wrenfold::message
