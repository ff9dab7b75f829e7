#include "orvane/src/error.hpp"

namespace orvane::error {

std::string_view to_string(ErrorCode code) {
    switch (code) {
        case ErrorCode::Json: return "json";
        case ErrorCode::HandshakeFailed: return "handshake failed";
        case ErrorCode::ConnectionClosed: return "connection closed";
    }
    return "unknown";
}

std::string VnpError::to_string() const {
    std::string text(error::to_string(code()));
    switch (code()) {
        case ErrorCode::Json: return text + ": " + std::get<json::Error>(detail_).text();
        case ErrorCode::HandshakeFailed: return text + ": " + std::get<HandshakeFailed>(detail_).reason;
        case ErrorCode::ConnectionClosed: return text;
    }
    return text;
}

}  // namespace orvane::error
