#include "app/src/actors/web/connections.hpp"

#include <utility>
#include <vector>

namespace wrenfold::actors::web {

void Connections::enqueue(std::uint64_t id, Entry& entry, std::list<std::uint64_t>& queue) {
    entry.queue_pos = queue.insert(queue.end(), id);
    entry.queue = &queue;
}

void Connections::unqueue(Entry& entry) {
    if (!entry.queue) return;
    entry.queue->erase(entry.queue_pos);
    entry.queue = nullptr;
}

std::function<void()> Connections::evict_oldest(std::list<std::uint64_t>& queue, bool only_if_waiting) {
    if (queue.empty()) return nullptr;
    auto& entry = entries_.at(queue.front());
    unqueue(entry);
    if (entry.kind == Kind::Http) --http_;
    else --sessions_;
    entry.kind = Kind::Evicted;
    // A connection whose request header has just arrived is left to answer it.
    return only_if_waiting ? entry.hooks.close_if_waiting : entry.hooks.close;
}

std::optional<std::uint64_t> Connections::admit(Hooks hooks) {
    std::function<void()> evict;
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::nullopt;
        if (http_ >= limits_.http) {
            // A client that has sent nothing yet goes before one that has proved itself.
            evict = evict_oldest(fresh_, true);
            if (!evict) evict = evict_oldest(idle_, true);
            if (!evict) return std::nullopt;
        }
        id = next_id_++;
        auto& entry = entries_.emplace(*id, Entry{Kind::Http, std::move(hooks)}).first->second;
        enqueue(*id, entry, fresh_);
        ++http_;
    }
    if (evict) evict();
    return id;
}

void Connections::idle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::Http || it->second.queue) return;
    enqueue(id, it->second, idle_);
}

bool Connections::busy(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::Http) return false;
    unqueue(it->second);
    return true;
}

bool Connections::to_pending_session(std::uint64_t id, Hooks hooks) {
    std::function<void()> evict;
    Hooks old;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.kind != Kind::Http) return false;
        if (sessions_ >= limits_.sessions || pending_.size() >= limits_.pending_sessions) {
            // The oldest waiting session is closed by its own task, which then leaves.
            evict = evict_oldest(pending_, false);
            if (!evict) return false;
        }
        auto& entry = it->second;
        unqueue(entry);
        entry.kind = Kind::PendingSession;
        old = std::exchange(entry.hooks, std::move(hooks));
        --http_;
        ++sessions_;
        enqueue(id, entry, pending_);
    }
    if (evict) evict();
    return true;
}

void Connections::to_open_session(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::PendingSession) return;
    unqueue(it->second);
    it->second.kind = Kind::OpenSession;
}

void Connections::leave(std::uint64_t id) {
    Hooks hooks;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    auto& entry = it->second;
    unqueue(entry);
    if (entry.kind == Kind::Http) --http_;
    else if (entry.kind != Kind::Evicted) --sessions_;
    hooks = std::move(entry.hooks);
    entries_.erase(it);
}

void Connections::begin_shutdown() {
    std::vector<std::function<void()>> idle;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, entry] : entries_)
            if (entry.kind == Kind::Http) idle.push_back(entry.hooks.close_if_waiting);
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
