#include "orvane/src/error.hpp"

namespace orvane::error {

std::string VnpError::to_string() const {
    switch (kind()) {
        case Kind::Json: return "json: " + std::get<json::Error>(detail_).text();
        case Kind::HandshakeFailed: return "handshake failed: " + std::get<HandshakeFailed>(detail_).reason;
        case Kind::ConnectionClosed: return "connection closed";
    }
    return {};
}

}  // namespace orvane::error
