#pragma once
// The one error type of the Square package: what parsing a notification, running a session
// and finding or driving the Bluetooth link can fail with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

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
    Transport,            // a read or write on the link failed; carries the I/O error
    NotFound,             // the search ended without a matching device
    Backend,              // the Bluetooth layer failed; carries its text
};

// The variant's name: "Truncated", "UnknownFamily", ...
std::string_view name(Code code);

struct TruncatedFrame {
    std::string_view kind;  // "ball", "battery", "notification", ...
    std::size_t len = 0;
    std::size_t need = 0;
    friend bool operator==(const TruncatedFrame&, const TruncatedFrame&) = default;
};

class Error {
public:
    static Error truncated(std::string_view kind, std::size_t len, std::size_t need) {
        return Error(Code::Truncated, TruncatedFrame{kind, len, need});
    }
    static Error unknown_family(std::uint8_t family) { return Error(Code::UnknownFamily, family); }
    static Error unknown_notification(std::uint8_t type) { return Error(Code::UnknownNotification, type); }
    static Error disconnected() { return Error(Code::Disconnected, std::monostate{}); }
    static Error transport(IoError source) { return Error(Code::Transport, std::move(source)); }
    static Error not_found() { return Error(Code::NotFound, std::monostate{}); }
    static Error backend(std::string text) { return Error(Code::Backend, std::move(text)); }

    Code code() const { return code_; }
    // The I/O error behind a Transport error; null for every other code.
    const IoError* source() const { return std::get_if<IoError>(&detail_); }
    // Truncated's fields; null for every other code.
    const TruncatedFrame* truncated_frame() const { return std::get_if<TruncatedFrame>(&detail_); }

    // The fixed text: "truncated ball frame: 16 bytes, need at least 17", "transport: ...".
    std::string text() const;
    // The variant with its fields: Truncated { kind: "ball", len: 16, need: 17 }.
    std::string debug() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    using Detail = std::variant<std::monostate, TruncatedFrame, std::uint8_t, IoError, std::string>;
    Error(Code code, Detail detail) : code_(code), detail_(std::move(detail)) {}

    Code code_;
    Detail detail_;
};

inline std::string to_string(const Error& e) { return e.text(); }

// A field-less error kept for completeness of the package's vocabulary; nothing raises it.
struct Invalid {
    friend bool operator==(Invalid, Invalid) = default;
};
inline std::string_view to_string(Invalid) { return "--"; }

}  // namespace quindle::error
