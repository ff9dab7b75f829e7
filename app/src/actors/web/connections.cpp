#include "app/src/actors/web/connections.hpp"

#include <algorithm>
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

void Connections::release_slot(const Entry& entry) {
    if (entry.kind == Kind::Evicted) return;
    auto share = shares_.find(entry.address);
    if (entry.kind == Kind::Http) {
        --http_;
        --share->second.http;
    } else {
        --sessions_;
        --share->second.sessions;
    }
    if (share->second.http == 0 && share->second.sessions == 0) shares_.erase(share);
}

std::function<void()> Connections::evict_oldest(std::list<std::uint64_t>& queue, bool only_if_waiting,
                                                const std::string* address) {
    const auto it = std::find_if(queue.begin(), queue.end(),
                                 [&](std::uint64_t id) { return !address || entries_.at(id).address == *address; });
    if (it == queue.end()) return nullptr;
    auto& entry = entries_.at(*it);
    unqueue(entry);
    release_slot(entry);
    entry.kind = Kind::Evicted;
    // A connection whose request header has just arrived is left to answer it.
    return only_if_waiting ? entry.hooks.close_if_waiting : entry.hooks.close;
}

std::optional<std::uint64_t> Connections::admit(std::string address, Hooks hooks) {
    std::vector<std::function<void()>> evicted;
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::nullopt;
        // A client that has sent nothing yet goes before one that has proved itself.
        const auto make_room = [&](const std::string* from) {
            auto evict = evict_oldest(fresh_, true, from);
            if (!evict) evict = evict_oldest(idle_, true, from);
            if (evict) evicted.push_back(std::move(evict));
            return !evicted.empty();
        };
        if (auto share = shares_.find(address);
            share != shares_.end() && share->second.http >= limits_.http_per_address && !make_room(&address))
            return std::nullopt;
        if (http_ >= limits_.http && !make_room(nullptr)) return std::nullopt;
        id = next_id_++;
        auto& entry = entries_.emplace(*id, Entry{Kind::Http, std::move(hooks), address}).first->second;
        enqueue(*id, entry, fresh_);
        ++http_;
        ++shares_[std::move(address)].http;
    }
    for (auto& evict : evicted) evict();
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

Connections::SessionSlot Connections::to_pending_session(std::uint64_t id, Hooks hooks) {
    std::vector<std::function<void()>> evicted;
    Hooks old;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.kind != Kind::Http) return SessionSlot::Full;
        auto& entry = it->second;
        // The oldest waiting session is closed by its own task, which then leaves.
        if (auto share = shares_.find(entry.address);
            share != shares_.end() && share->second.sessions >= limits_.sessions_per_address) {
            auto evict = evict_oldest(pending_, false, &entry.address);
            if (!evict) return SessionSlot::AddressFull;
            evicted.push_back(std::move(evict));
        }
        if (sessions_ >= limits_.sessions || pending_.size() >= limits_.pending_sessions) {
            auto evict = evict_oldest(pending_, false);
            if (!evict) return SessionSlot::Full;
            evicted.push_back(std::move(evict));
        }
        unqueue(entry);
        release_slot(entry);
        entry.kind = Kind::PendingSession;
        old = std::exchange(entry.hooks, std::move(hooks));
        ++sessions_;
        ++shares_[entry.address].sessions;
        enqueue(id, entry, pending_);
    }
    for (auto& evict : evicted) evict();
    return SessionSlot::Taken;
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
    release_slot(entry);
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

void Connections::close_all() {
    std::vector<std::function<void()>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_)
            if (entry.kind == Kind::Http) open.push_back(entry.hooks.close);
    }
    for (auto& close : open) close();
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
