#pragma once
// Errors of a shot protocol connection.

#include <string>
#include <string_view>

#include "json/src/error.hpp"

namespace orvane::error {

enum class Code {
    Json,              // a message that is not valid JSON for the protocol
    HandshakeFailed,   // the peers found no way to talk to each other
    ConnectionClosed,  // the peer went away
};

// "json", "handshake failed", "connection closed".
std::string_view text(Code code);

struct VnpError {
    Code code = Code::Json;
    // Json: the reader's or writer's own description; HandshakeFailed: the reason; else empty.
    std::string detail;

    static VnpError json(const json::Error& error) { return {Code::Json, error.text()}; }
    static VnpError handshake_failed(std::string reason) { return {Code::HandshakeFailed, std::move(reason)}; }
    static VnpError connection_closed() { return {Code::ConnectionClosed, {}}; }

    // The code's text, then ": " and the detail for the codes that carry one: "json: ...",
    // "handshake failed: ...", "connection closed".
    std::string text() const;
};

}  // namespace orvane::error
