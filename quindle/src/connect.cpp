#include "quindle/src/ble.hpp"
#include "quindle/src/transport.hpp"

namespace quindle::ble {

tl::expected<std::unique_ptr<transport::BleTransport>, error::Error> connect(const std::optional<std::string>& pin,
                                                                           const transport::LinkTimings& timings,
                                                                           const transport::Cancel& cancel) {
    return transport::BleTransport::connect(pin, timings, cancel);
}

}  // namespace quindle::ble
