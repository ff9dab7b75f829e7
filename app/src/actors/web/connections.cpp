#include "app/src/actors/web/connections.hpp"

#include <utility>
#include <vector>

namespace wrenfold::actors::web {

std::optional<std::uint64_t> Connections::admit(Hooks hooks) {
    std::lock_guard lock(mutex_);
    if (stopping_ || entries_.size() >= max_connections_) return std::nullopt;
    const auto id = next_id_++;
    entries_.emplace(id, Entry{Kind::Http, std::move(hooks), {}});
    ++http_;
    return id;
}

void Connections::to_pending_session(std::uint64_t id, Hooks hooks) {
    std::function<void()> evict;
    Hooks old;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.kind != Kind::Http) return;
        it->second.kind = Kind::PendingSession;
        old = std::exchange(it->second.hooks, std::move(hooks));
        --http_;
        it->second.pending_pos = pending_.insert(pending_.end(), id);
        if (pending_.size() > max_pending_) {
            // The session is closed by its own task, which then leaves.
            auto oldest = entries_.find(pending_.front());
            pending_.pop_front();
            oldest->second.kind = Kind::OpenSession;  // no longer pending: evicted once
            evict = oldest->second.hooks.close;
        }
    }
    if (evict) evict();
}

void Connections::to_open_session(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::PendingSession) return;
    pending_.erase(it->second.pending_pos);
    it->second.kind = Kind::OpenSession;
}

void Connections::leave(std::uint64_t id) {
    Hooks hooks;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.kind == Kind::Http) --http_;
    if (it->second.kind == Kind::PendingSession) pending_.erase(it->second.pending_pos);
    hooks = std::move(it->second.hooks);
    entries_.erase(it);
}

void Connections::begin_shutdown() {
    std::vector<std::function<void()>> idle;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, entry] : entries_)
            if (entry.kind == Kind::Http) idle.push_back(entry.hooks.close_if_idle);
    }
    for (auto& close : idle) close();
}

bool Connections::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::size_t Connections::http_connections() const {
    std::lock_guard lock(mutex_);
    return http_;
}

std::size_t Connections::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace wrenfold::actors::web
