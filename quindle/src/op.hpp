#pragma once
// Bluetooth failures in the words the user sees: labelled Backend errors for the connect and
// the search, I/O errors for the link's reads and writes.

#include <string_view>

#include "ble/src/error.hpp"
#include "quindle/src/error.hpp"

namespace quindle::transport {

// "{label}: timed out", "{label}: cancelled", "{label}: Bluetooth permission denied for this
// application", or the label, ": " and the backend's text.
error::Error labelled(std::string_view label, const ::ble::Error& e);

// A labelled operation: the value, or its failure as a labelled Backend error.
template <class T>
tl::expected<T, error::Error> op(std::string_view label, ::ble::Result<T> result) {
    if (!result) return tl::unexpected(labelled(label, result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// "{label}: timed out" (TimedOut), "{label}: cancelled" (Cancelled: the owner stopped waiting),
// or "{label}: " and the backend's text (Other).
IoError io_error(std::string_view label, const ::ble::Error& e);

}  // namespace quindle::transport
