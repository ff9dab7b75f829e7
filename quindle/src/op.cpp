/*
 * Turns a failed Bluetooth call into an error whose text begins with the label of the step that
 * failed. Setup steps get Backend errors, while reads and writes get I/O errors whose kind lets
 * the caller tell a time-out or a cancellation from other failures.
 */
#include "quindle/src/op.hpp"

#include <fmt/format.h>

namespace quindle::transport {

error::Error labelled(std::string_view label, const ::ble::Error& e) {
    switch (e.code) {
        case ::ble::Code::TimedOut: return error::Error::backend(fmt::format("{}: timed out", label));
        case ::ble::Code::Cancelled: return error::Error::backend(fmt::format("{}: cancelled", label));
        case ::ble::Code::PermissionDenied:
            return error::Error::backend(fmt::format("{}: Bluetooth permission denied for this application", label));
        default: return error::Error::backend(fmt::format("{}: {}", label, e.text()));
    }
}

IoError io_error(std::string_view label, const ::ble::Error& e) {
    if (e.code == ::ble::Code::TimedOut) return IoError{orvane::io::Kind::TimedOut, fmt::format("{}: timed out", label)};
    if (e.code == ::ble::Code::Cancelled) return IoError{orvane::io::Kind::Cancelled, fmt::format("{}: cancelled", label)};
    // A permission failure has no branch here, so it arrives as Other with the backend's text.
    return IoError{orvane::io::Kind::Other, fmt::format("{}: {}", label, e.text())};
}

}  // namespace quindle::transport
