/*
 * Tracks each connection as one entry that moves between waiting queues, with slots counted in
 * total and per address. An entry starts in fresh_, is on no queue while busy, waits in body_ or
 * idle_ in between, and after an upgrade goes through pending_ to open_. When slots run out, a
 * queued entry is chosen under the mutex, loses its slot at once and is marked Evicted, and its
 * hook is called after the lock is dropped. The evicted entry stays in entries_ until leave
 * removes it.
 */
#include "app/src/actors/web/connections.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace wrenfold::actors::web {

// The entry must be on no queue yet. It keeps its list iterator, which stays valid while other ids
// come and go, so unqueue can erase it from the middle without a search.
void Connections::enqueue(std::uint64_t id, Entry& entry, std::list<std::uint64_t>& queue) {
    entry.queue_pos = queue.insert(queue.end(), id);
    entry.queue = &queue;
}

void Connections::unqueue(Entry& entry) {
    if (!entry.queue) return;
    entry.queue->erase(entry.queue_pos);
    entry.queue = nullptr;
}

// Must run before kind changes, as kind tells which counter to lower. An evicted entry gave its
// slot back when it was chosen, so its later leave must not count it down again.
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
    // Dropping empty shares keeps the map from growing with every address ever seen.
    if (share->second.http == 0 && share->second.sessions == 0) shares_.erase(share);
}

// The slot is free on return, before the victim has really closed, so the caller can admit the
// newcomer under the same lock. The hook is returned as a copy because leave may erase the entry
// before the caller gets to call it.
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

// Walks whole queues with the lock held. Only a strictly larger count replaces the choice, so the
// first entry met of the largest address wins: with holds 3 and queued addresses holding 5, 8 and
// 8, most goes from 3 to 5 to 8 and the second 8 is passed over. The newcomer's own address never
// qualifies, since its count equals holds.
std::function<void()> Connections::evict_from_largest(std::size_t holds, bool http,
                                                      std::initializer_list<std::list<std::uint64_t>*> queues) {
    std::list<std::uint64_t>* queue = nullptr;
    std::list<std::uint64_t>::iterator found;
    std::size_t most = holds;
    for (auto* q : queues)
        for (auto it = q->begin(); it != q->end(); ++it) {
            const auto& share = shares_.at(entries_.at(*it).address);
            if (const auto n = http ? share.http : share.sessions; n > most) {
                most = n;
                queue = q;
                found = it;
            }
        }
    if (!queue) return nullptr;
    auto& entry = entries_.at(*found);
    unqueue(entry);
    release_slot(entry);
    entry.kind = Kind::Evicted;
    return http ? entry.hooks.close_if_waiting : entry.hooks.close;
}

std::optional<std::uint64_t> Connections::admit(std::string address, Hooks hooks) {
    std::function<void()> evict;
    std::optional<std::uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        // Read under the lock that begin_shutdown sets it with, so no connection can slip in after
        // the shutdown has collected its hooks.
        if (stopping_) return std::nullopt;
        // A client that has sent nothing yet goes before one that has proved itself.
        const auto evict_waiting = [&](const std::string* from) {
            auto oldest = evict_oldest(fresh_, true, from);
            return oldest ? oldest : evict_oldest(idle_, true, from);
        };
        const auto share = shares_.find(address);
        const std::size_t holds = share == shares_.end() ? 0 : share->second.http;
        // A slot of its own address's share is one of the whole too.
        if (holds >= limits_.http_per_address) {
            evict = evict_waiting(&address);
            if (!evict) return std::nullopt;
        } else if (http_ >= limits_.http) {
            evict = evict_from_largest(holds, true, {&fresh_, &idle_, &body_});
            // Reached when no queued address holds more than the newcomer's, for example when each
            // holds two. Entries in body_ are not considered here, so a request half read is not
            // given up for an equal.
            if (!evict) evict = evict_waiting(nullptr);
            if (!evict) return std::nullopt;
        }
        // Ids are not reused, so a late call for a connection that has left finds nothing instead
        // of hitting another one.
        id = next_id_++;
        auto& entry = entries_.emplace(*id, Entry{Kind::Http, std::move(hooks), address}).first->second;
        enqueue(*id, entry, fresh_);
        ++http_;
        // Looked up anew, because the eviction may have erased this address's share, as it does
        // with a limit of one. The address is moved only here, after the entry took its copy.
        ++shares_[std::move(address)].http;
    }
    // Called without the lock, as the mutex is not recursive and a hook that came back into the
    // registry would deadlock.
    if (evict) evict();
    return id;
}

// Has no effect on an entry that is still queued, so busy must have taken it off its queue first;
// the same holds for idle.
void Connections::reading_body(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::Http || it->second.queue) return;
    enqueue(id, it->second, body_);
}

void Connections::idle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::Http || it->second.queue) return;
    enqueue(id, it->second, idle_);
}

// Being on no queue is what protects a connection, since evictions pick their victims from the
// queues only.
bool Connections::busy(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::Http) return false;
    unqueue(it->second);
    return true;
}

Connections::SessionSlot Connections::to_pending_session(std::uint64_t id, Hooks hooks) {
    std::function<void()> evict;  // a session closed by its own task, which then leaves
    Hooks old;                    // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        // Also the answer for a connection evicted meanwhile: its slot is already given away, so
        // it may not take a session's.
        if (it == entries_.end() || it->second.kind != Kind::Http) return SessionSlot::Full;
        auto& entry = it->second;
        const auto share = shares_.find(entry.address);
        const std::size_t holds = share == shares_.end() ? 0 : share->second.sessions;
        // A waiting session that gives way frees a session slot too, and one of its address's.
        if (holds >= limits_.sessions_per_address) {
            evict = evict_oldest(pending_, false, &entry.address);
            if (!evict) return SessionSlot::AddressFull;
        } else if (pending_.size() >= limits_.pending_sessions) {
            evict = evict_oldest(pending_, false);
            if (!evict) return SessionSlot::Full;
        } else if (sessions_ >= limits_.sessions) {
            evict = evict_from_largest(holds, false, {&pending_, &open_});
            if (!evict) evict = evict_oldest(pending_, false);
            if (!evict) return SessionSlot::Full;
        }
        unqueue(entry);
        // The HTTP slot goes back while kind still says Http. If it was the address's last, its
        // share is erased here and created again by the session count below.
        release_slot(entry);
        entry.kind = Kind::PendingSession;
        old = std::exchange(entry.hooks, std::move(hooks));
        ++sessions_;
        ++shares_[entry.address].sessions;
        enqueue(id, entry, pending_);
    }
    if (evict) evict();
    return SessionSlot::Taken;
}

// No count changes, as waiting and started sessions share the same slots. The entry joins the back
// of open_, so its age there runs from its start, not from its connection.
void Connections::to_open_session(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.kind != Kind::PendingSession) return;
    unqueue(it->second);
    it->second.kind = Kind::OpenSession;
    enqueue(id, it->second, open_);
}

void Connections::leave(std::uint64_t id) {
    // Declared before the lock and so destroyed after it.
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

// Busy connections get the hook too; the hook itself decides whether a whole request has arrived.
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

// Does not stop admissions itself, so begin_shutdown has to come first for no new connection to
// appear.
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

// Includes evicted entries until they leave, so it can exceed the number of slots taken.
std::size_t Connections::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace wrenfold::actors::web
