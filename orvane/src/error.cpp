/*
 * Builds an error's readable text from its code and, except for a closed connection, its detail.
 */
#include "orvane/src/error.hpp"

namespace orvane::error {

std::string_view text(Code code) {
    switch (code) {
        case Code::Json: return "json";
        case Code::HandshakeFailed: return "handshake failed";
        case Code::ConnectionClosed: return "connection closed";
    }
    // Reached only by a value outside the three enumerators.
    return "unknown";
}

std::string VnpError::text() const {
    std::string out(error::text(code));
    if (code == Code::ConnectionClosed) return out;
    return out + ": " + detail;
}

}  // namespace orvane::error
