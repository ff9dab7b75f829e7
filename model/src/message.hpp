#pragma once
// The bus envelope: who sent a message, which device it concerns, optionally the device's
// raw input, and the event. Its JSON form is what the web server streams to every client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "json/src/error.hpp"
#include "model/src/message/events.hpp"
#include "model/src/message/raw_payload.hpp"

namespace wrenfold::message {

struct WrenfoldMessage {
    std::string actor;  // stamped by the sender's BusSender
    std::optional<std::string> device;
    std::optional<RawPayload> raw_payload;
    WrenfoldEvent event;

    WrenfoldMessage() = default;
    // No actor, device or payload yet.
    explicit WrenfoldMessage(WrenfoldEvent e) : event(std::move(e)) {}
    // A message already stamped with its sender and device.
    WrenfoldMessage(std::string a, std::optional<std::string> d, WrenfoldEvent e)
        : actor(std::move(a)), device(std::move(d)), event(std::move(e)) {}

    // Builders: each returns the message with one field changed, so that calls chain.
    WrenfoldMessage with_actor(std::string_view id) &&;
    WrenfoldMessage with_actor(std::string_view id) const&;
    WrenfoldMessage with_device(std::string_view name) &&;
    WrenfoldMessage with_device(std::string_view name) const&;
    WrenfoldMessage raw(RawPayload payload) &&;
    WrenfoldMessage raw(RawPayload payload) const&;
    WrenfoldMessage raw_binary(std::vector<std::uint8_t> bytes) &&;
    WrenfoldMessage raw_binary(std::vector<std::uint8_t> bytes) const&;

    friend bool operator==(const WrenfoldMessage&, const WrenfoldMessage&) = default;
};

// The message as compact JSON (what the web server streams to its clients).
std::string to_json(const WrenfoldMessage& message);
// The event object alone (the dashboard's log line for a message without raw payload).
std::string to_json(const WrenfoldEvent& event);
// Reads one message; only blanks may follow it.
tl::expected<WrenfoldMessage, json::Error> read_message(std::string_view text);

}  // namespace wrenfold::message
