#pragma once
// The one error type of the Square package: what parsing a notification, running a session
// and finding or driving the Bluetooth link can fail with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/src/io_error.hpp"

namespace quindle {
using orvane::io::IoError;
}  // namespace quindle

namespace quindle::error {

enum class Code {
    Truncated,            // a frame shorter than the minimum of its kind
    UnknownFamily,        // byte 0 of a frame names no message family
    UnknownNotification,  // a family-0x11 frame whose type the protocol does not define
    Disconnected,         // the link ended, or the device went silent
    Transport,            // a read or write on the link failed
    NotFound,             // the search ended without a matching device
    Backend,              // the Bluetooth layer failed; its text stands alone
};

// The fixed part of each text: "truncated", "unknown message family", "transport", ...;
// empty for Backend.
std::string_view text(Code code);

struct Error {
    Code code = Code::Backend;
    // What follows the fixed text: "ball frame: 16 bytes, need at least 17", "0x12"; the I/O
    // error's text for Transport, the whole text for Backend; empty for the others.
    std::string detail;

    // `kind` names the frame: "ball", "battery", "notification", ...
    static Error truncated(std::string_view kind, std::size_t len, std::size_t need);
    static Error unknown_family(std::uint8_t family);
    static Error unknown_notification(std::uint8_t type);
    static Error disconnected() { return {Code::Disconnected, {}}; }
    static Error transport(const IoError& source) { return {Code::Transport, source.text()}; }
    static Error not_found() { return {Code::NotFound, {}}; }
    static Error backend(std::string text) { return {Code::Backend, std::move(text)}; }

    // "truncated ball frame: 16 bytes, need at least 17", "unknown message family 0x12",
    // "transport: ...", "no Square Golf device found".
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace quindle::error
