#include "ble/src/error.hpp"

namespace ble {

std::string_view to_string(Errc code) {
    switch (code) {
        case Errc::PermissionDenied: return "permission denied";
        case Errc::TimedOut: return "timed out";
        case Errc::NotConnected: return "not connected";
        case Errc::NotFound: return "not found";
        case Errc::Other: return "failed";
    }
    return "failed";
}

std::string Error::text() const {
    std::string out(to_string(code));
    if (!detail.empty()) {
        out += ": ";
        out += detail;
    }
    return out;
}

}  // namespace ble
