/*
 * Keeps the running actors by id, each with its shutdown flag and settings, behind one lock:
 * exclusive where entries change, shared for lookups and for stopping. An actor is started outside
 * the lock and entered only once its start has succeeded. Stopping leaves the entry in place;
 * taking it out is a separate call that hands the actor to the caller.
 */
#include "app/src/runtime/actors/registry.hpp"

#include <exception>
#include <mutex>

#include "app/src/runtime/actors/reporter.hpp"

namespace wrenfold::actors {

void Registry::register_actor(std::string id, std::unique_ptr<Actor> actor, bus::SharedShutdownFlag flag,
                              Settings settings) {
    std::unique_lock lock(mutex_);
    // A replaced entry is released under the lock; its actor is not stopped.
    entries_.insert_or_assign(std::move(id), Entry{std::move(actor), std::move(flag), std::move(settings)});
}

std::unique_ptr<Actor> Registry::remove_actor(const std::string& id) {
    // Declared outside the locked block so that the actor outlives the lock and is destroyed by
    // the caller, not under it. It is not stopped here.
    std::unique_ptr<Actor> actor;
    {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return nullptr;
        actor = std::move(it->second.actor);
        entries_.erase(it);
    }
    return actor;
}

void Registry::stop_actor(const std::string& id, std::chrono::milliseconds bound) {
    // Held through the join, so registering, removing and adopting wait up to `bound` here, while
    // lookups go on.
    std::shared_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second.flag->set();
    reports_->stopped(id);  // after the flag: what the actor still sends is not recorded
    it->second.actor->stop();
    it->second.actor->join_until(std::chrono::steady_clock::now() + bound);
}

void Registry::stop_all(std::chrono::milliseconds bound) {
    std::shared_lock lock(mutex_);
    // Actors that stop last are told only after the others were joined or ran out of time. Each
    // round signals all its actors before joining one, so they share a deadline: with a bound of 2
    // s the two rounds wait about 4 s at most, however many actors there are.
    for (const bool last : {false, true}) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (auto& [id, entry] : entries_) {
            if (entry.actor->stops_last() != last) continue;
            entry.flag->set();
            entry.actor->stop();
        }
        for (auto& [id, entry] : entries_)
            if (entry.actor->stops_last() == last) entry.actor->join_until(deadline);
    }
}

bool Registry::adopt(const std::string& id, Actor& fresh, Settings settings) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    // When the actor refuses, the stored settings stay as they were, still matching what it runs
    // with.
    if (it == entries_.end() || !it->second.actor->adopt(fresh)) return false;
    it->second.settings = std::move(settings);
    return true;
}

bool Registry::hand_over(const std::string& id, Actor& successor) {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(id);
    return it != entries_.end() && it->second.actor->hand_over_to(successor);
}

std::optional<Settings> Registry::settings_of(const std::string& id) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.settings;
}

std::vector<std::string> Registry::actor_ids() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

bool start_actor(std::string id, std::unique_ptr<Actor> actor, const std::shared_ptr<state::SystemState>& state,
                 Registry& registry, const bus::ChannelSender& bus, Settings settings,
                 std::optional<bus::ChannelReceiver> place) {
    auto flag = bus::make_shutdown_flag();
    registry.reports()->started(id);
    bus::BusSender sender(id, bus, flag, registry.reports());
    // A copy, since start() takes the sender itself and a failure must still be reported.
    const bus::BusSender reporter = sender;
    auto receiver = place ? bus::BusReceiver(std::move(*place), flag) : sender.subscribe(actor->wakes_for());
    try {
        actor->start(state, std::move(sender), std::move(receiver));
    } catch (const std::exception& e) {
        // Not registered: the next reload that resolves it tries again.
        report_start_failure(reporter, e.what());
        flag->set();
        return false;
    }
    // The entry shares the flag the sender and receiver hold, which is how a later stop reaches
    // them.
    registry.register_actor(std::move(id), std::move(actor), std::move(flag), std::move(settings));
    return true;
}

}  // namespace wrenfold::actors
