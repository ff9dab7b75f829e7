/*
 * Offers the link's connect as a free function that hands its arguments to BleTransport::connect
 * and returns the result, link or error, unchanged.
 */
#include "quindle/src/ble.hpp"
#include "quindle/src/transport.hpp"

namespace quindle::link {

tl::expected<std::unique_ptr<transport::BleTransport>, error::Error> connect(std::shared_ptr<transport::LinkHost> host,
                                                                           const std::optional<std::string>& pin,
                                                                           const transport::LinkTimings& timings,
                                                                           const transport::WaitUntil& wait,
                                                                           const ::ble::Claimant& claimant) {
    // The host is moved on, so this layer keeps no share in it; the other arguments go on as the
    // caller's own references.
    return transport::BleTransport::connect(std::move(host), pin, timings, wait, claimant);
}

}  // namespace quindle::link
