#pragma once
// Failures the dashboard's server client reports.

#include <string>
#include <string_view>

namespace wrenfold::ui {

enum class ErrorCode {
    Transport,  // no answer: refused, reset, timed out or unreachable
    Status,     // the server answered with a status outside 2xx
    Body,       // the answer's body is not the expected JSON
    WsConnect,  // the WebSocket client could not be started
};

constexpr std::string_view to_string(ErrorCode code) {
    switch (code) {
        case ErrorCode::Transport: return "request failed";
        case ErrorCode::Status: return "server error";
        case ErrorCode::Body: return "unreadable answer";
        case ErrorCode::WsConnect: return "WebSocket connect failed";
    }
    return "error";
}

struct Error {
    ErrorCode code = ErrorCode::Transport;
    std::string detail;

    // "server error: 503 ..." — what the dashboard shows.
    std::string text() const {
        std::string out(to_string(code));
        if (!detail.empty()) out += ": " + detail;
        return out;
    }
};

}  // namespace wrenfold::ui
