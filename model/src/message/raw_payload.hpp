#pragma once
// The device input an event was made from, when its sender keeps it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenfold::message {

// The most bytes of one input an event keeps. A real Open Connect shot message is about
// 1 KiB; a peer's megabyte stays out of every event of its shot and every cache they reach.
inline constexpr std::size_t kRawPayloadBytes = 4096;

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
    // The whole input's length in bytes when only its start is kept.
    std::optional<std::size_t> cut_from;

    // The input whole when it has at most `limit` bytes; else its start, a text's up to its
    // last whole character within the limit, marked with the full length.
    static RawPayload of_text(std::string_view text, std::size_t limit = kRawPayloadBytes);
    static RawPayload of_bytes(std::span<const std::uint8_t> bytes, std::size_t limit = kRawPayloadBytes);

    friend bool operator==(const RawPayload&, const RawPayload&) = default;
};

// The same rule for a payload made elsewhere; one already within the limit is left as it is.
RawPayload bounded(RawPayload payload, std::size_t limit = kRawPayloadBytes);

// What the dashboard's message log shows: a text as it is, bytes as lower-case hex digits
// without separators; a cut payload ends with " ... (cut from N bytes)".
std::string to_string(const RawPayload& payload);

}  // namespace wrenfold::message
