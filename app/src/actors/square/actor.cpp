/*
 * Supplies the Square device's thread and lets a save change its settings while it runs. The
 * settings sit in one shared object: adopt() writes a saved address and calibration into it, and
 * the thread body passes it to each session that run_device starts. Sessions reach the device
 * through a connector; the one built here makes its link host on the first connect and reuses it
 * for later links.
 */
#include "app/src/actors/square/actor.hpp"

#include <mutex>
#include <utility>

#include "app/src/actors/square/session.hpp"
#include "app/src/actors/square/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "quindle/src/ble.hpp"
#include "quindle/src/text.hpp"
#include "quindle/src/transport.hpp"

namespace wrenfold::actors::square {
namespace {

// The host of a connector's links, made when first needed; a failure to make it is that
// attempt's and the next one tries again.
struct LazyHost {
    quindle::transport::BackendFactory backend;
    std::mutex mutex;
    std::shared_ptr<quindle::transport::LinkHost> host;

    // The lock keeps two threads that share a connector from making two hosts. The backend is
    // passed without being moved, so it is still there for another try after a failure.
    tl::expected<std::shared_ptr<quindle::transport::LinkHost>, quindle::error::Error> get() {
        std::lock_guard lock(mutex);
        if (!host) {
            auto made = quindle::transport::LinkHost::make(backend);
            if (!made) return tl::unexpected(made.error());
            host = std::move(*made);
        }
        return host;
    }
};

}  // namespace

Connector ble_connector(quindle::transport::BackendFactory backend, quindle::transport::LinkTimings timings) {
    auto lazy = std::make_shared<LazyHost>();
    lazy->backend = std::move(backend);
    return [lazy, timings](const std::optional<std::string>& pin, const quindle::transport::WaitUntil& wait,
                           const ble::Claimant& claimant) -> tl::expected<DeviceLink, quindle::error::Error> {
        auto host = lazy->get();
        if (!host) return tl::unexpected(host.error());
        auto link = quindle::link::connect(std::move(*host), pin, timings, wait, claimant);
        if (!link) return tl::unexpected(link.error());
        // Read before the link is moved into the result, which leaves *link without it.
        std::string name = (*link)->name();
        std::string address = (*link)->address();
        return DeviceLink{std::move(*link), std::move(name), std::move(address)};
    };
}

std::optional<std::string> usable_address(const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    const std::string_view trimmed = quindle::text::trim_unicode_space(*configured);
    // Trimming serves the comparison only: any other address is returned as configured,
    // surrounding spaces included.
    if (trimmed.size() == 17 && quindle::text::equal_ascii_nocase(trimmed, "00:00:00:00:00:00")) {
        log::warn(log_target, text::placeholder_address, wrenfold::text::escape_for_log(*configured));
        return std::nullopt;
    }
    return configured;
}

SquareActor::SquareActor(SquareSettings settings, Connector connector, SquareTimings timings)
    : settings_(std::make_shared<Live<SquareSettings>>(std::move(settings))),
      connector_(std::move(connector)),
      timings_(timings) {}

// An actor of another type is refused with false and changes nothing. Otherwise the saved values
// go into a copy first, so one set() hands them over together.
bool SquareActor::adopt(Actor& fresh) {
    auto* next = dynamic_cast<SquareActor*>(&fresh);
    if (!next) return false;
    // The club, the spin mode and the zero-spin rule stay those the actor started with: the
    // configured club is only the first, and GSPro's choice leads from then on.
    auto kept = settings_->current();
    const auto saved = next->settings();
    kept.address = saved.address;
    kept.calibration = saved.calibration;
    settings_->set(std::move(kept));
    return true;
}

ThreadBody SquareActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    return [live = settings_, connector = connector_, timings = timings_, sender = std::move(sender),
            receiver = std::move(receiver)]() mutable {
        // Made once per thread, outside the session callback, so what one session leaves here is
        // there for the next.
        Carried carried{live->current().club, std::nullopt};
        // Waits of one step more after each failure, up to the largest.
        DeviceDriverSettings driver{Backoff{timings.backoff_step, timings.backoff_max, timings.backoff_step},
                                    std::chrono::seconds(1), timings.limits};
        // The settings go in last as a plain pointer; the closure's own share of them keeps it
        // valid while this runs, even if the actor object is gone.
        run_device(
            sender, receiver, device_texts, driver,
            [&](DeviceSession& session) { return run_session(*live, connector, timings, carried, session); },
            {}, live.get());
    };
}

}  // namespace wrenfold::actors::square
