#pragma once
// Errors of a shot protocol connection.

#include <string>
#include <string_view>
#include <variant>

#include "json/src/error.hpp"

namespace orvane::error {

enum class ErrorCode {
    Json,              // a message that is not valid JSON for the protocol
    HandshakeFailed,   // the peers found no way to talk to each other
    ConnectionClosed,  // the peer went away
};

// "json", "handshake failed", "connection closed".
std::string_view to_string(ErrorCode code);

class VnpError {
public:
    using Kind = ErrorCode;

    static VnpError json(json::Error error) { return VnpError(std::move(error)); }
    static VnpError handshake_failed(std::string reason) { return VnpError(HandshakeFailed{std::move(reason)}); }
    static VnpError connection_closed() { return VnpError(ConnectionClosed{}); }

    ErrorCode code() const { return static_cast<ErrorCode>(detail_.index()); }
    Kind kind() const { return code(); }
    // The reader's or writer's error; null for the other codes.
    const json::Error* json_error() const { return std::get_if<json::Error>(&detail_); }
    // The code's text, then ": " and the detail when there is one: "json: ...",
    // "handshake failed: ...", "connection closed".
    std::string to_string() const;

private:
    struct HandshakeFailed {
        std::string reason;
    };
    struct ConnectionClosed {};
    using Detail = std::variant<json::Error, HandshakeFailed, ConnectionClosed>;

    explicit VnpError(Detail d) : detail_(std::move(d)) {}
    Detail detail_;
};

inline std::string to_string(const VnpError& e) { return e.to_string(); }

}  // namespace orvane::error
