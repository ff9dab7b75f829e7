#pragma once
// The device input an event was made from, when its sender keeps it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace wrenfold::message {

struct RawPayload {
    // A device's input as bytes.
    struct Binary {
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Binary&, const Binary&) = default;
    };
    // A textual input exactly as it arrived.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    std::variant<Binary, Text> value;

    friend bool operator==(const RawPayload&, const RawPayload&) = default;
};

// What the dashboard's message log shows: a text as it is, bytes as lower-case hex digits
// without separators.
std::string to_string(const RawPayload& payload);

}  // namespace wrenfold::message
