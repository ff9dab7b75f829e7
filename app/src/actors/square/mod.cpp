/*
 * Makes Bluetooth links to the Square device and packages the actor's work as a thread body.
 * body() gives run() the settings, the connector, the timings and both bus ends, and run() uses
 * the connector when it needs a link.
 */
#include "app/src/actors/square/mod.hpp"

#include <utility>

#include "app/src/actors/square/calibration.hpp"
#include "app/src/actors/square/run.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "quindle/src/ble.hpp"
#include "quindle/src/transport.hpp"

namespace wrenfold::actors::square {

// Only the timings are kept between calls: each call connects anew, and a failure is returned as
// that call's error.
Connector ble_connector(quindle::transport::LinkTimings timings) {
    return [timings](const std::optional<std::string>& pin,
                     const quindle::transport::Cancel& cancel) -> tl::expected<DeviceLink, quindle::error::Error> {
        auto link = quindle::ble::connect(pin, timings, cancel);
        if (!link) return tl::unexpected(link.error());
        // Both texts are taken before the link is moved out of *link below.
        std::string name = (*link)->name();
        std::string address = (*link)->address();
        return DeviceLink{std::move(*link), std::move(name), std::move(address)};
    };
}

SquareActor::SquareActor(SquareSettings settings, Connector connector, SquareTimings timings)
    : settings_(std::move(settings)), connector_(std::move(connector)), timings_(timings) {}

ThreadBody SquareActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    // Settings, connector and timings are copied in, so the thread does not need the actor object
    // to stay alive.
    return [settings = settings_, connector = connector_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable { run(settings, connector, timings, sender, receiver); };
}

}  // namespace wrenfold::actors::square
