/*
 * Supplies a Bluetooth manager with its first adapter, reusing a pair left in a one-place,
 * mutex-guarded slot before asking the installed backend for a new one. Taking the pair empties
 * the slot, so a caller that wants it reused has to park it again.
 */
#include "quindle/src/scanner.hpp"

#include <mutex>
#include <optional>

#include "quindle/src/op.hpp"
#include "quindle/src/runtime.hpp"

namespace quindle::transport {
namespace {

std::mutex parked_mutex;
std::optional<Scanner> parked;

}  // namespace

tl::expected<Scanner, error::Error> take_scanner(const LinkTimings& timings) {
    const auto factory = installed_backend();
    if (!factory) return tl::unexpected(error::Error::backend("Bluetooth init: no Bluetooth backend in this build"));
    auto manager = op("Bluetooth init", factory());
    if (!manager) return tl::unexpected(manager.error());
    auto adapters = op("Bluetooth init", (*manager)->adapters(timings.init));
    if (!adapters) return tl::unexpected(adapters.error());
    if (adapters->empty()) return tl::unexpected(error::Error::backend("no Bluetooth adapter found"));
    return Scanner{std::move(*manager), std::move(adapters->front())};
}

tl::expected<Scanner, error::Error> obtain_scanner(const LinkTimings& timings) {
    {
        std::lock_guard lock(parked_mutex);
        if (parked) {
            Scanner s = std::move(*parked);
            // Moving from an optional leaves it engaged. Without this reset the next caller would
            // be given a pair of null pointers.
            parked.reset();
            return s;
        }
    }
    // Runs after the lock is released, so a slow backend does not block threads that park or
    // clear.
    return take_scanner(timings);
}

void park(Scanner scanner) {
    std::optional<Scanner> dropped;
    {
        std::lock_guard lock(parked_mutex);
        if (!parked) parked = std::move(scanner);
        else dropped = std::move(scanner);
    }
    // `dropped` is released here, outside the lock.
}

void clear_parked() {
    // Declared outside the locked block so that the old pair is destroyed after the mutex is
    // released.
    std::optional<Scanner> old;
    {
        std::lock_guard lock(parked_mutex);
        old = std::move(parked);
        parked.reset();
    }
}

}  // namespace quindle::transport
