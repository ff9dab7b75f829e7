#pragma once
// Fan-out of one stream to its subscribers, used by the backends. A stream may end (the
// peripheral disconnected): each live subscriber then gets its end callback once, and later
// items are not delivered to it.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ble/src/subscription.hpp"

namespace ble {

template <class T>
class Hub {
public:
    using ItemFn = std::function<void(const T&)>;
    using EndFn = std::function<void()>;

    Hub() : core_(std::make_shared<Core>()) {}

    Subscription add(ItemFn on_item, EndFn on_end = {}) {
        auto slot = std::make_shared<Slot>();
        slot->on_item = std::move(on_item);
        slot->on_end = std::move(on_end);
        {
            std::lock_guard lock(core_->mutex);
            core_->slots.push_back(slot);
        }
        std::weak_ptr<Core> weak = core_;
        return Subscription([weak, slot] {
            {
                // Recursive: a callback may drop its own subscription.
                std::lock_guard lock(slot->mutex);
                slot->active = false;
            }
            if (auto core = weak.lock()) {
                std::lock_guard lock(core->mutex);
                std::erase(core->slots, slot);
            }
        });
    }

    void publish(const T& item) {
        for (auto& slot : snapshot()) {
            std::lock_guard lock(slot->mutex);
            if (slot->active && slot->on_item) slot->on_item(item);
        }
    }

    // Ends the stream for the current subscribers; later ones start a new stream.
    void end() {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(core_->mutex);
            slots.swap(core_->slots);
        }
        for (auto& slot : slots) {
            std::lock_guard lock(slot->mutex);
            if (!slot->active) continue;
            slot->active = false;
            if (slot->on_end) slot->on_end();
        }
    }

    bool empty() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots.empty();
    }

private:
    struct Slot {
        std::recursive_mutex mutex;
        bool active = true;
        ItemFn on_item;
        EndFn on_end;
    };
    struct Core {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> slots;
    };

    std::vector<std::shared_ptr<Slot>> snapshot() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots;
    }

    std::shared_ptr<Core> core_;
};

}  // namespace ble
