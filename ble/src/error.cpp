/*
 * Gives each failure code a fixed phrase and builds an error's message from it: TimedOut with
 * detail "read" becomes "timed out: read".
 */
#include "ble/src/error.hpp"

namespace ble {

std::string_view text(Code code) {
    switch (code) {
        case Code::PermissionDenied: return "permission denied";
        case Code::TimedOut: return "timed out";
        case Code::NotConnected: return "not connected";
        case Code::NotFound: return "not found";
        case Code::Cancelled: return "cancelled";
        case Code::Other: return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

std::string Error::text() const {
    std::string out(ble::text(code));
    if (!detail.empty()) {
        out += ": ";
        out += detail;
    }
    return out;
}

}  // namespace ble
