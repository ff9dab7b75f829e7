/*
 * Builds short hex ids from the clock and an atomic counter that threads share without a lock, and
 * joins a kind and a key with a dot.
 */
#include "app/src/runtime/ids.hpp"

#include <atomic>

#include <fmt/format.h>

namespace wrenfold::ids {
namespace {

std::atomic<std::uint32_t> counter{0};

}  // namespace

std::string generate_id(std::chrono::system_clock::time_point now) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::uint32_t t = ns < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns));
    // Relaxed order is enough, since the counter publishes no other data. With t = 0x10 and c = 3
    // the id is "00000013".
    const std::uint32_t c = counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("{:08x}", t ^ c);
}

std::string generate_id() { return generate_id(std::chrono::system_clock::now()); }

std::string global_id(std::string_view kind, std::string_view key) {
    std::string id;
    id.reserve(kind.size() + 1 + key.size());
    id.append(kind).append(".").append(key);
    return id;
}

}  // namespace wrenfold::ids
