/*
 * Finds and claims the device to connect to. It waits for power, starts the scan, then lists the
 * peripherals in rounds until one matches and its claim is granted, and stops the scan whatever
 * came of it. The owner's wait function runs through the pauses and the adapter calls, so a stop
 * ends the search early. Failures also say whether the adapter is worth keeping.
 */
#include "quindle/src/search.hpp"


#include "quindle/src/advertisement.hpp"
#include "quindle/src/ble.hpp"
#include "quindle/src/op.hpp"
#include "quindle/src/text.hpp"

namespace quindle::transport {
namespace {

using Clock = std::chrono::steady_clock;

// The owner wants the search to stop; its wait also lets it read what came meanwhile.
bool stopped(const WaitUntil& wait) { return wait && !wait(-1, Clock::now()); }

// Powered on, or undetermined for the whole wait.
std::optional<ScanFailure> wait_powered(::ble::Adapter& adapter, const LinkTimings& timings, const WaitUntil& wait) {
    // Only a state that is neither On nor Off keeps the loop going. A state still undetermined at
    // the deadline counts as success, and starting the scan then shows whether the adapter works.
    const auto deadline = Clock::now() + timings.power_wait;
    for (;;) {
        auto state = op("adapter state", adapter.power_state({timings.op, wait}));
        if (!state) return ScanFailure{state.error(), true};
        if (*state == ::ble::PowerState::On) return std::nullopt;
        // The one failure that does not keep the adapter: the next attempt starts with a new one
        // instead of the parked one.
        if (*state == ::ble::PowerState::Off) return ScanFailure{error::Error::backend("Bluetooth is powered off"), false};
        if (Clock::now() >= deadline) return std::nullopt;
        if (!pause(timings.power_poll, wait)) return ScanFailure{error::Error::not_found(), true};
    }
}

struct Seen {
    std::string local_name;
    std::string address;
    bool square_golf = false;
};

// Reads what the search needs to judge one peripheral. A failed read and missing properties both
// give nullopt, so the caller skips the peripheral for this round and may see it again in the
// next.
std::optional<Seen> look_at(::ble::Peripheral& p, const LinkTimings& timings, const WaitUntil& wait) {
    auto props = p.properties({timings.op, wait});
    if (!props || !*props) return std::nullopt;
    const ::ble::Properties& pr = **props;
    Seen s;
    s.local_name = text::lossy_utf8(pr.local_name.value_or(""));
    // This text is compared with the pin, used as the key of the claim and shown as the link's
    // address. The id text stands in when the stack gives no address, since a zero address would
    // make different devices look the same.
    s.address = pr.address.is_zero() ? text::lossy_utf8(p.id_text()) : pr.address.to_string();
    s.square_golf = protocol::is_square_golf(s.local_name, pr.manufacturer_data);
    return s;
}

std::optional<Found> scan(::ble::Adapter& adapter, const ::ble::ClaimTable& claims, const std::optional<std::string>& pin,
                          const LinkTimings& timings, const WaitUntil& wait, const ::ble::Claimant& claimant) {
    const auto deadline = Clock::now() + timings.search;
    while (Clock::now() < deadline) {
        // Pausing at the top of the round also spaces out retries after a failed listing, which
        // would otherwise spin until the deadline.
        if (!pause(timings.search_pause, wait)) return std::nullopt;
        auto listed = adapter.peripherals({timings.op, wait});
        if (!listed) continue;
        for (const auto& p : *listed) {
            // Checked for each peripheral because a long list of property reads could otherwise
            // delay a stop.
            if (stopped(wait)) return std::nullopt;
            const auto seen = look_at(*p, timings, wait);
            if (!seen) continue;
            // A pin decides alone: the manufacturer data is not consulted then.
            const bool match = pin ? link::matches_pin(*pin, seen->address, seen->local_name) : seen->square_golf;
            if (!match) continue;
            if (claimant.before_claim) claimant.before_claim();
            // Claimed before connecting, so that two links searching at once cannot both go on
            // with the same device.
            auto claim = claims.try_claim(seen->address, claimant.holder);
            auto advertised = protocol::advertised_name(seen->local_name);
            if (!claim) {
                if (claimant.on_held) {
                    claim.error().name = advertised.value_or(seen->local_name);
                    claimant.on_held(claim.error());
                }
                // The search goes on past a held device. It is listed again in the next round, so
                // on_held can be called several times for it, and a claim freed meanwhile can
                // still succeed.
                continue;
            }
            std::string name;
            // A valid advertised name wins. With a pin the raw local name is good enough and saves
            // waiting; without one, the name is polled for up to name_window before falling back
            // to the raw name.
            if (advertised) name = std::move(*advertised);
            else if (pin) name = seen->local_name;
            else name = read_advertised_name(*p, timings.name_window, timings, wait).value_or(seen->local_name);
            return Found{std::move(name), seen->address, p, std::move(*claim)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Turns the duration into a steady-clock deadline, so changes to the system time do not stretch or
// shorten the pause.
bool pause(std::chrono::milliseconds d, const WaitUntil& wait) { return ::ble::pause_until(wait, Clock::now() + d); }

std::optional<std::string> read_advertised_name(::ble::Peripheral& peripheral, std::chrono::milliseconds window,
                                                const LinkTimings& timings, const WaitUntil& wait) {
    const auto deadline = Clock::now() + window;
    for (;;) {
        auto props = peripheral.properties({timings.op, wait});
        if (props && *props && (**props).local_name) {
            if (auto name = protocol::advertised_name(text::lossy_utf8(*(**props).local_name))) return name;
        }
        // Tested after the read, so the last read happens at or after the deadline and a name that
        // arrives late in the window is still found.
        if (Clock::now() >= deadline) return std::nullopt;
        if (!pause(timings.name_poll, wait)) return std::nullopt;
    }
}

tl::expected<Found, ScanFailure> find(::ble::Adapter& adapter, const ::ble::ClaimTable& claims,
                                      const std::optional<std::string>& pin, const LinkTimings& timings,
                                      const WaitUntil& wait, const ::ble::Claimant& claimant) {
    if (auto failed = wait_powered(adapter, timings, wait)) return tl::unexpected(std::move(*failed));
    if (auto started = op("scan", adapter.start_scan({timings.op, wait})); !started) {
        return tl::unexpected(ScanFailure{started.error(), true});
    }
    auto found = scan(adapter, claims, pin, timings, wait, claimant);
    // Sent in every case; an owner that stops does not wait for its answer.
    (void)adapter.stop_scan({timings.op, wait});
    // An elapsed search and a stop by the owner look the same from here: both are NotFound with
    // the adapter kept.
    if (!found) return tl::unexpected(ScanFailure{error::Error::not_found(), true});
    return std::move(*found);
}

}  // namespace quindle::transport
