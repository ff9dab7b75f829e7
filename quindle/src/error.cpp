/*
 * Builds error wording from two parts: a fixed phrase chosen by the code and a detail string
 * filled in by the factories. Error::text joins the two with a separator that depends on the code.
 */
#include "quindle/src/error.hpp"

#include <fmt/format.h>

namespace quindle::error {

std::string_view text(Code code) {
    switch (code) {
        case Code::Truncated: return "truncated";
        case Code::UnknownFamily: return "unknown message family";
        case Code::UnknownNotification: return "unknown notification type";
        case Code::Disconnected: return "device closed the connection";
        case Code::Transport: return "transport";
        case Code::NotFound: return "no Square Golf device found";
        case Code::Backend: return "";
    }
    // Reached only if the code holds a value outside the enumeration; with no default label,
    // compilers can warn when a new code lacks a case.
    return "";
}

Error Error::truncated(std::string_view kind, std::size_t len, std::size_t need) {
    return {Code::Truncated, fmt::format("{} frame: {} bytes, need at least {}", kind, len, need)};
}

// Pads to two hex digits, so family 5 reads "0x05".
Error Error::unknown_family(std::uint8_t family) { return {Code::UnknownFamily, fmt::format("0x{:02x}", family)}; }

Error Error::unknown_notification(std::uint8_t type) {
    return {Code::UnknownNotification, fmt::format("0x{:02x}", type)};
}

std::string Error::text() const {
    // The qualification is needed: inside this member, a plain text(code) would find the member
    // function and not compile.
    std::string out(error::text(code));
    switch (code) {
        case Code::Truncated:
        case Code::UnknownFamily:
        case Code::UnknownNotification: return out + " " + detail;
        case Code::Transport: return out + ": " + detail;
        case Code::Backend: return detail;
        case Code::Disconnected:
        case Code::NotFound: return out;
    }
    return out;
}

}  // namespace quindle::error
