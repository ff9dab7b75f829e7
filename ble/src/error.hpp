#pragma once
// Failures of the Bluetooth LE central: a code that callers branch on and a detail text from
// the stack underneath.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ble {

enum class Code {
    PermissionDenied,  // the operating system refused Bluetooth to this program
    TimedOut,          // no answer within the caller's time-out
    NotConnected,      // the peripheral is not (or no longer) connected
    NotFound,          // no such adapter, peripheral, characteristic or property
    Cancelled,         // the caller stopped waiting; the call was cancelled at the stack
    Other,             // any other failure of the Bluetooth stack
};

// "permission denied", "timed out", "not connected", "not found", "cancelled", "failed".
std::string_view text(Code code);

struct Error {
    Code code = Code::Other;
    std::string detail;

    // The code's text, then ": " and the detail when there is one.
    std::string text() const;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(Code code, std::string detail = {}) {
    return tl::unexpected(Error{code, std::move(detail)});
}

}  // namespace ble
