#pragma once
// Errors of a shot protocol connection: a message that is not valid JSON for the protocol,
// a failed handshake, or a closed connection.

#include <string>
#include <variant>

#include "json/src/error.hpp"

namespace orvane::error {

class VnpError {
public:
    enum class Kind { Json, HandshakeFailed, ConnectionClosed };

    static VnpError json(json::Error error) { return VnpError(std::move(error)); }
    static VnpError handshake_failed(std::string reason) { return VnpError(HandshakeFailed{std::move(reason)}); }
    static VnpError connection_closed() { return VnpError(ConnectionClosed{}); }

    Kind kind() const { return static_cast<Kind>(detail_.index()); }
    // The reader's or writer's error; null for the other kinds.
    const json::Error* json_error() const { return std::get_if<json::Error>(&detail_); }
    // "json: ...", "handshake failed: ...", "connection closed".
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
