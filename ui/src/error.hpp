#pragma once
// Failures the dashboard's server client reports.

#include <string>
#include <string_view>

namespace wrenfold::ui {

enum class Code {
    Transport,  // no answer: refused, reset, timed out or unreachable
    Status,     // the server answered with a status outside 2xx
    Body,       // the answer's body is not the expected JSON
};

// "request failed", "server error", "unreadable answer".
constexpr std::string_view text(Code code) {
    switch (code) {
        case Code::Transport: return "request failed";
        case Code::Status: return "server error";
        case Code::Body: return "unreadable answer";
    }
    return "error";
}

struct Error {
    Code code = Code::Transport;
    std::string detail;

    // "server error: 503 ..." — what the dashboard shows.
    std::string text() const {
        std::string out(ui::text(code));
        if (!detail.empty()) out += ": " + detail;
        return out;
    }
};

}  // namespace wrenfold::ui
