#pragma once
// Finding the Square Golf device to connect to: wait for the adapter to be powered, scan, and
// walk the peripherals seen until one matches the pin (or, without a pin, looks like a Square
// Golf device).

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"

namespace quindle::transport {

struct Found {
    std::string name;     // the name to show
    std::string address;  // "AA:BB:CC:DD:EE:FF", or the peripheral's id text without an address
    std::shared_ptr<::ble::Peripheral> peripheral;
    ::ble::Claim claim;   // the device, held for the connect and then by its link
};

struct ScanFailure {
    error::Error error;
    bool keep_adapter = true;  // still usable: park it for the next attempt
};

// Without a pin any Square Golf device matches. A device held in `claims` (by another link)
// is passed over as if it were not there, and told to the claimant, for whom the found one is
// claimed. Stops early (NotFound, adapter kept) when `wait` says so.
tl::expected<Found, ScanFailure> find(::ble::Adapter& adapter, const ::ble::ClaimTable& claims,
                                      const std::optional<std::string>& pin, const LinkTimings& timings,
                                      const WaitUntil& wait, const ::ble::Claimant& claimant = {});

// The Square Golf name the peripheral advertises, read again every name_poll until `window`
// has passed; a zero window reads once.
std::optional<std::string> read_advertised_name(::ble::Peripheral& peripheral, std::chrono::milliseconds window,
                                                const LinkTimings& timings, const WaitUntil& wait);

// Waits for `d` through `wait`; false when it says stop.
bool pause(std::chrono::milliseconds d, const WaitUntil& wait);

}  // namespace quindle::transport
