// Pending's lock where answers arrive on the HTTP client's threads.
#include <mutex>

#include "ui/src/net.hpp"

namespace wrenfold::ui::net {

struct Pending::Lock {
    std::mutex mutex;
};

Pending::Pending() : lock_(std::make_unique<Lock>()) {}
Pending::~Pending() = default;

void Pending::store(const std::function<void(PendingSlots&)>& change) {
    std::lock_guard guard(lock_->mutex);
    change(slots_);
}

std::optional<PendingSlots> Pending::try_take() {
    std::unique_lock guard(lock_->mutex, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return std::exchange(slots_, PendingSlots{});
}

}  // namespace wrenfold::ui::net
