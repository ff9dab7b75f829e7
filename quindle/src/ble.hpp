#pragma once
// The entry of the Square Golf link, and how the configured device is chosen in a search.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "ble/src/claims.hpp"

#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"

namespace quindle::transport {
class BleTransport;
class LinkHost;
}  // namespace quindle::transport

namespace quindle::link {

// The pin (a configured address or Square Golf name, trimmed of white space) matches when it
// equals the address or the Square Golf name inside the local name, ignoring ASCII case. An
// empty pin matches nothing.
bool matches_pin(std::string_view pin, std::string_view address, std::string_view local_name);

// Connects to the device the pin names (any Square Golf device without one) through the host,
// claiming it for `claimant`; see BleTransport.
tl::expected<std::unique_ptr<transport::BleTransport>, error::Error> connect(
    std::shared_ptr<transport::LinkHost> host, const std::optional<std::string>& pin,
    const transport::LinkTimings& timings = {}, const transport::WaitUntil& wait = {},
    const ::ble::Claimant& claimant = {});

}  // namespace quindle::link
