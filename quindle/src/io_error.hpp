#pragma once
// The failure of one link operation as the session client sees it: a kind the client can
// branch on (would-block means "nothing pending") and the text shown to the user.

#include <string>
#include <string_view>

namespace quindle::io {

enum class Kind {
    WouldBlock,    // nothing is pending; not a failure of the link
    NotConnected,  // the link has ended
    TimedOut,      // the operation did not finish within its time-out
    NotFound,      // the characteristic is not on the device
    Other,         // any other failure of the Bluetooth layer
};

// "WouldBlock", "TimedOut", ...
std::string_view name(Kind kind);

struct Error {
    Kind kind = Kind::Other;
    std::string message;

    static Error would_block(std::string message) { return {Kind::WouldBlock, std::move(message)}; }
    static Error not_connected(std::string message) { return {Kind::NotConnected, std::move(message)}; }
    static Error timed_out(std::string message) { return {Kind::TimedOut, std::move(message)}; }
    static Error not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static Error other(std::string message) { return {Kind::Other, std::move(message)}; }

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace quindle::io
