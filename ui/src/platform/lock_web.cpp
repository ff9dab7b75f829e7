// Pending in the browser: answers arrive on the page's only thread, between frames.
#include <utility>

#include "ui/src/net.hpp"

namespace wrenfold::ui::net {

struct Pending::Lock {};

Pending::Pending() : lock_(std::make_unique<Lock>()) {}
Pending::~Pending() = default;

void Pending::store(const std::function<void(PendingSlots&)>& change) { change(slots_); }

std::optional<PendingSlots> Pending::try_take() { return std::exchange(slots_, PendingSlots{}); }

}  // namespace wrenfold::ui::net
