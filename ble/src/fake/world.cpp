/*
 * Keeps a scripted set of adapters and peripherals behind one mutex and answers calls on them as a
 * Bluetooth stack would. run() counts a call, applies a matching injection and queues either the
 * action or the failure on the scheduler's thread; the action then calls back into methods such as
 * connect(), read() or write(). State changes under mutex_, and the resulting events go through
 * emit() to the same thread, so listeners run later and without the mutex held. Script methods
 * such as disconnect() change the state at once on the calling thread.
 */
#include "ble/src/fake/world.hpp"

#include <algorithm>

namespace ble::fake {

std::string_view to_string(Op op) {
    switch (op) {
        case Op::Adapters: return "adapters";
        case Op::PowerState: return "power state";
        case Op::DiscoveryFilter: return "discovery filter";
        case Op::StartScan: return "start scan";
        case Op::StopScan: return "stop scan";
        case Op::Peripherals: return "peripherals";
        case Op::Properties: return "properties";
        case Op::Connect: return "connect";
        case Op::Disconnect: return "disconnect";
        case Op::IsConnected: return "is connected";
        case Op::Discover: return "discover";
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::Subscribe: return "subscribe";
    }
    return "operation";
}

World::World() : scheduler_("ble-fake") {}

World::~World() = default;

// --- Script ---

void World::add_adapter(AdapterSpec spec) {
    std::lock_guard lock(mutex_);
    adapters_.push_back(AdapterState{std::move(spec)});
}

void World::add_peripheral(PeripheralSpec spec) {
    // Has to come before the spec is moved from; an id that doesn't parse as an address gives a
    // default Address.
    if (!spec.address) spec.address = Address::parse(spec.id).value_or(Address{});
    std::optional<Discovered> discovered;
    {
        std::lock_guard lock(mutex_);
        PeripheralState state{std::move(spec)};
        auto adapter = std::find_if(adapters_.begin(), adapters_.end(),
                                    [&](const AdapterState& a) { return a.spec.id == state.spec.adapter; });
        // Without the scan check, a peripheral added during a scan would stay unseen, as
        // start_scan() looks only at those present when it runs.
        state.seen = state.spec.known || (adapter != adapters_.end() && adapter->scan_refs > 0);
        if (state.seen) discovered = Discovered{state.spec.adapter, state.spec.id};
        peripherals_.push_back(std::move(state));
    }
    if (discovered) emit(*discovered);
}

// An unconnected, unseen peripheral goes without an event. One that is both connected and seen
// gives ConnectionChanged first and Removed second. Its write reactions stay, and apply again if a
// peripheral with the same id is added.
void World::remove_peripheral(const std::string& id) {
    std::vector<WorldEvent> events;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(peripherals_.begin(), peripherals_.end(),
                               [&](const PeripheralState& p) { return p.spec.id == id; });
        if (it == peripherals_.end()) return;
        if (it->connected) events.emplace_back(ConnectionChanged{it->spec.adapter, id, false});
        if (it->seen) events.emplace_back(Removed{it->spec.adapter, id});
        peripherals_.erase(it);
    }
    for (auto& e : events) emit(std::move(e));
}

void World::set_power(const std::string& adapter, PowerState state) {
    {
        std::lock_guard lock(mutex_);
        for (auto& a : adapters_) {
            if (a.spec.id != adapter) continue;
            // The whole scripted sequence is replaced, so later reads keep giving this state.
            a.spec.power_states = {state};
            a.power_index = 0;
        }
    }
    // Sent even when the state is the same as before or the adapter is unknown.
    emit(PowerSet{adapter, state});
}

void World::set_power_sequence(const std::string& adapter, std::vector<PowerState> states) {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id != adapter) continue;
        a.spec.power_states = std::move(states);
        a.power_index = 0;
    }
}

void World::set_name(const std::string& id, std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    if (auto* p = find(id)) p->spec.name = std::move(name);
}

void World::set_value(const std::string& id, Uuid uuid, Bytes value) {
    std::lock_guard lock(mutex_);
    if (auto* p = find(id)) {
        if (auto* c = find_char(*p, uuid)) c->value = std::move(value);
    }
}

// Returns without waiting for delivery; the ticket is the key for notified(). Three tasks run in
// order: the one that calls deliver(), the event it emitted, and the record of the outcome, which
// is written for an undelivered value too.
std::uint64_t World::notify(const std::string& id, Uuid uuid, Bytes value) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = ++tickets_;
    }
    // Through the world's thread, so a notification scripted after a reply keeps its place.
    post([this, id, uuid, ticket, value = std::move(value)]() mutable {
        const bool delivered = deliver(id, uuid, std::move(value));
        // Told once the listeners had it (the fake BlueZ sends its signal then): deliver() queued
        // that behind this task.
        post([this, ticket, delivered] {
            std::lock_guard lock(mutex_);
            notified_[ticket] = Notified{delivered, std::chrono::steady_clock::now()};
        });
    });
    return ticket;
}

// Returns false, and leaves the stored value alone, unless the peripheral is connected and
// subscribed to this characteristic. True means the event is queued, not that listeners have it.
bool World::deliver(const std::string& id, Uuid uuid, Bytes value) {
    {
        std::lock_guard lock(mutex_);
        auto* p = find(id);
        if (!p || !p->connected || !p->subscribed.contains(uuid)) return false;
        if (auto* c = find_char(*p, uuid)) c->value = value;
    }
    emit(ValueNotified{id, uuid, std::move(value)});
    return true;
}

// The peripheral's side of a disconnection: it isn't counted as a call and leaves pending connects
// alone, unlike disconnect_central().
void World::disconnect(const std::string& id) {
    std::optional<ConnectionChanged> changed;
    {
        std::lock_guard lock(mutex_);
        auto* p = find(id);
        if (!p || !p->connected) return;
        drop_link(*p);
        changed = ConnectionChanged{p->spec.adapter, id, false};
    }
    emit(*changed);
}

void World::on_write(const std::string& id, Uuid uuid, Bytes when, std::vector<Notification> replies) {
    // The bytes must match in full: a rule for 01 doesn't answer a write of 01 00.
    on_write(id, uuid, [when = std::move(when), replies = std::move(replies)](const Bytes& written) {
        return written == when ? replies : std::vector<Notification>{};
    });
}

// Rules add up: an accepted write runs every rule for its peripheral and characteristic, in the
// order they were added. The peripheral need not exist yet.
void World::on_write(const std::string& id, Uuid uuid, Reaction reaction) {
    std::lock_guard lock(mutex_);
    reactions_.push_back(ReactionRule{id, uuid, std::move(reaction)});
}

void World::inject(Injection injection) {
    std::lock_guard lock(mutex_);
    injections_.push_back(std::move(injection));
}

void World::deny_permission(bool denied) {
    std::lock_guard lock(mutex_);
    permission_denied_ = denied;
}

// --- Record ---

std::vector<WriteRecord> World::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// Counted when run() is entered, so denied, injected and cancelled calls are included.
int World::calls(Op op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

int World::calls(Op op, const std::string& target) const {
    std::lock_guard lock(mutex_);
    auto it = target_calls_.find({op, target});
    return it == target_calls_.end() ? 0 : it->second;
}

int World::cancelled_connects() const {
    std::lock_guard lock(mutex_);
    return cancelled_connects_;
}

bool World::connected(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    return p && p->connected;
}

bool World::subscribed(const std::string& id, Uuid uuid) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    return p && p->subscribed.contains(uuid);
}

std::optional<World::Notified> World::notified(std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    const auto it = notified_.find(ticket);
    if (it == notified_.end()) return std::nullopt;
    return it->second;
}

int World::scanning(const std::string& adapter) const {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id == adapter) return a.scan_refs;
    }
    return 0;
}

// --- Front ends ---

void World::run(Op op, const std::string& target, std::function<void()> action, std::function<void(Error)> failed) {
    std::optional<Error> error;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // Everything up to the posting happens on the calling thread, so counts and injections
        // follow the order of the calls, not of their tasks.
        ++calls_[op];
        ++target_calls_[{op, target}];
        if (permission_denied_) {
            error = Error{Code::PermissionDenied, "Bluetooth permission denied"};
        }
        // One injection at most applies: the first in the order they were added whose operation
        // matches and whose target matches or is absent. With times at 2 it serves two calls and
        // is then erased; at 0 or below it never runs out.
        for (auto it = injections_.begin(); it != injections_.end(); ++it) {
            if (it->op != op || (it->target && *it->target != target)) continue;
            // A denied permission keeps its own error, though the injection's delay still applies
            // and one of its uses is spent.
            if (!error) error = it->error;
            delay = it->delay;
            // Erasing makes the iterator invalid, so the loop has to end right after.
            if (it->times > 0 && --it->times == 0) injections_.erase(it);
            break;
        }
    }
    // The pending entry keeps a copy of the unwrapped failure callback for disconnect_central() to
    // call. The action and the failure are wrapped to run only if they can still take the entry
    // off the list, so a connect cancelled while delayed neither links nor answers twice.
    if (op == Op::Connect) {
        // Until it is answered, a Disconnect of its peripheral may cancel it.
        auto pending = std::make_shared<PendingConnect>(PendingConnect{target, failed});
        {
            std::lock_guard lock(mutex_);
            pending_connects_.push_back(pending);
        }
        action = [this, pending, action = std::move(action)] {
            if (answering(pending)) action();
        };
        failed = [this, pending, failed = std::move(failed)](Error e) {
            if (answering(pending)) failed(std::move(e));
        };
    }
    if (error) {
        post([failed = std::move(failed), e = std::move(*error)] { failed(e); }, delay);
    } else {
        post(std::move(action), delay);
    }
}

// Checking and removing are one step under the mutex, so only one side can win. Entries compare by
// pointer, which keeps two connects to the same peripheral apart.
bool World::answering(const std::shared_ptr<PendingConnect>& pending) {
    std::lock_guard lock(mutex_);
    return std::erase(pending_connects_, pending) > 0;
}

Subscription World::listen(std::function<void(const WorldEvent&)> on_event) { return events_.add(std::move(on_event)); }

void World::post(std::function<void()> task, std::chrono::milliseconds delay) { scheduler_.post(std::move(task), delay); }

// The task that made the change ends first: a connect made through run() is answered before
// listeners get its ConnectionChanged. They run without mutex_ held, so they may call back into
// the world.
void World::emit(WorldEvent event) {
    post([this, event = std::move(event)] { events_.publish(event); });
}

std::vector<std::string> World::adapter_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (auto& a : adapters_) ids.push_back(a.spec.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<AdapterSpec> World::adapter(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id == id) return a.spec;
    }
    return std::nullopt;
}

// Steps through the scripted states and stays on the last: with {Off, On} three reads give Off,
// On, On. An empty list gives Undetermined.
Result<PowerState> World::read_power(const std::string& adapter) {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id != adapter) continue;
        if (a.spec.power_states.empty()) return PowerState::Undetermined;
        auto state = a.spec.power_states[std::min(a.power_index, a.spec.power_states.size() - 1)];
        if (a.power_index + 1 < a.spec.power_states.size()) ++a.power_index;
        return state;
    }
    return fail(Code::NotFound, "no adapter " + adapter);
}

PowerState World::current_power(const std::string& adapter) const {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id != adapter) continue;
        if (a.spec.power_states.empty()) return PowerState::Undetermined;
        return a.spec.power_states[std::min(a.power_index, a.spec.power_states.size() - 1)];
    }
    return PowerState::Undetermined;
}

Result<void> World::start_scan(const std::string& adapter) {
    std::vector<WorldEvent> events;
    {
        std::lock_guard lock(mutex_);
        auto a = std::find_if(adapters_.begin(), adapters_.end(),
                              [&](const AdapterState& s) { return s.spec.id == adapter; });
        if (a == adapters_.end()) return fail(Code::NotFound, "no adapter " + adapter);
        // Judged by the state the next read would give: with {Off, On} a scan is refused at first,
        // but allowed after one read_power(). An empty list is refused as well.
        if (a->spec.power_states.empty() ||
            a->spec.power_states[std::min(a->power_index, a->spec.power_states.size() - 1)] == PowerState::Off) {
            return fail(Code::Other, "adapter is powered off");
        }
        ++a->scan_refs;
        for (auto& p : peripherals_) {
            // A peripheral is announced once; a later scan passes over those already seen.
            if (p.spec.adapter != adapter || p.seen) continue;
            p.seen = true;
            events.emplace_back(Discovered{adapter, p.spec.id});
        }
    }
    for (auto& e : events) emit(std::move(e));
    return {};
}

Result<void> World::stop_scan(const std::string& adapter) {
    std::lock_guard lock(mutex_);
    for (auto& a : adapters_) {
        if (a.spec.id != adapter) continue;
        // Keeps the count from going below zero; each successful start needs its own stop.
        if (a.scan_refs == 0) return fail(Code::Other, "no scan in progress");
        --a.scan_refs;
        return {};
    }
    return fail(Code::NotFound, "no adapter " + adapter);
}

Result<std::vector<std::string>> World::seen(const std::string& adapter) const {
    std::lock_guard lock(mutex_);
    if (std::none_of(adapters_.begin(), adapters_.end(), [&](const AdapterState& a) { return a.spec.id == adapter; })) {
        return fail(Code::NotFound, "no adapter " + adapter);
    }
    std::vector<std::string> ids;
    for (auto& p : peripherals_) {
        if (p.spec.adapter == adapter && p.seen) ids.push_back(p.spec.id);
    }
    return ids;
}

Result<std::optional<Properties>> World::properties(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    // An unknown peripheral is a success without a value, unlike in connect() or read().
    if (!p) return std::optional<Properties>{};
    return Properties{p->spec.name, p->spec.address.value_or(Address{}), p->spec.manufacturer_data};
}

Result<void> World::connect(const std::string& id) {
    std::optional<ConnectionChanged> changed;
    {
        std::lock_guard lock(mutex_);
        auto* p = find(id);
        if (!p) return fail(Code::NotFound, "no peripheral " + id);
        // Connecting twice succeeds but emits one event. The peripheral need not have been seen.
        if (!p->connected) {
            p->connected = true;
            changed = ConnectionChanged{p->spec.adapter, id, true};
        }
    }
    if (changed) emit(*changed);
    return {};
}

Result<void> World::disconnect_central(const std::string& id) {
    std::optional<ConnectionChanged> changed;
    // Collected under the mutex so that the callbacks can be called without it, as they run code
    // from outside this class.
    std::vector<std::shared_ptr<PendingConnect>> cancelled;
    {
        std::lock_guard lock(mutex_);
        // Once off the list, a cancelled connect's own task finds nothing to answer when it comes
        // due, and so makes no link.
        std::erase_if(pending_connects_, [&](const std::shared_ptr<PendingConnect>& c) {
            if (c->peripheral != id) return false;
            cancelled.push_back(c);
            return true;
        });
        cancelled_connects_ += static_cast<int>(cancelled.size());
        auto* p = find(id);
        if (!p) return fail(Code::NotFound, "no peripheral " + id);
        if (p->connected) {
            drop_link(*p);
            changed = ConnectionChanged{p->spec.adapter, id, false};
        }
    }
    // Answered before the Disconnect itself, as BlueZ answers them.
    for (auto& c : cancelled) c->failed(Error{Code::Other, "connection attempt cancelled by a disconnect"});
    if (changed) emit(*changed);
    return {};
}

Result<bool> World::is_connected(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    if (!p) return fail(Code::NotFound, "no peripheral " + id);
    return p->connected;
}

Result<void> World::discover(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        auto* p = find(id);
        if (!p) return fail(Code::NotFound, "no peripheral " + id);
        if (!p->connected) return fail(Code::NotConnected, id);
        // characteristics() stays empty until this is set.
        p->discovered = true;
    }
    emit(ServicesResolved{id});
    return {};
}

std::vector<Characteristic> World::characteristics(const std::string& id) const {
    std::lock_guard lock(mutex_);
    std::vector<Characteristic> out;
    auto* p = find(id);
    if (!p || !p->discovered) return out;
    for (auto& s : p->spec.services) {
        for (auto& c : s.characteristics) out.push_back(Characteristic{c.uuid, s.uuid, c.flags});
    }
    return out;
}

Result<Bytes> World::read(const std::string& id, Uuid uuid) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    if (!p) return fail(Code::NotFound, "no peripheral " + id);
    if (!p->connected) return fail(Code::NotConnected, id);
    for (auto& s : p->spec.services) {
        for (auto& c : s.characteristics) {
            // The first match across the services decides, even when its flags forbid reading; a
            // later one with the same UUID isn't tried.
            if (c.uuid != uuid) continue;
            if (!c.flags.has(CharFlag::Read)) return fail(Code::Other, "read not permitted");
            return c.value;
        }
    }
    return fail(Code::NotFound, "characteristic " + uuid.to_string());
}

Result<void> World::subscribe(const std::string& id, Uuid uuid) {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    if (!p) return fail(Code::NotFound, "no peripheral " + id);
    if (!p->connected) return fail(Code::NotConnected, id);
    auto* c = find_char(*p, uuid);
    if (!c) return fail(Code::NotFound, "characteristic " + uuid.to_string());
    if (!c->flags.has(CharFlag::Notify) && !c->flags.has(CharFlag::Indicate)) {
        return fail(Code::Other, "notify not supported");
    }
    // A set, so subscribing again changes nothing. It is cleared with the link, and a reconnected
    // peripheral needs a new subscribe().
    p->subscribed.insert(uuid);
    return {};
}

Result<void> World::write(const std::string& id, Uuid uuid, const Bytes& data, WriteType type) {
    std::vector<Reaction> reactions;
    {
        std::lock_guard lock(mutex_);
        auto* p = find(id);
        if (!p) return fail(Code::NotFound, "no peripheral " + id);
        if (!p->connected) return fail(Code::NotConnected, id);
        auto* c = find_char(*p, uuid);
        if (!c) return fail(Code::NotFound, "characteristic " + uuid.to_string());
        // The two write types need different flags: a characteristic with only
        // WriteWithoutResponse refuses a write with response, and the other way round.
        const auto needed = type == WriteType::WithResponse ? CharFlag::Write : CharFlag::WriteWithoutResponse;
        if (!c->flags.has(needed)) {
            return fail(Code::Other, type == WriteType::WithResponse ? "write not permitted"
                                                                     : "write without response not permitted");
        }
        c->value = data;
        writes_.push_back(WriteRecord{id, uuid, data, type});
        // Copied so that they run without the mutex, which deliver() takes itself. Rules added
        // after this write don't see it.
        for (auto& r : reactions_) {
            if (r.peripheral == id && r.uuid == uuid) reactions.push_back(r.reaction);
        }
    }
    // Replies go out after the write has been answered.
    post([this, id, data, reactions = std::move(reactions)] {
        // Replies may use other characteristics than the one written. Each goes through deliver(),
        // so one without a subscription, or after the link is gone, is dropped.
        for (auto& reaction : reactions) {
            for (auto& n : reaction(data)) deliver(id, n.uuid, n.value);
        }
    });
    return {};
}

std::optional<PeripheralSpec> World::peripheral(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto* p = find(id);
    if (!p) return std::nullopt;
    return p->spec;
}

// --- Internals ---

World::PeripheralState* World::find(const std::string& id) {
    // The caller must hold mutex_ and not keep the pointer past it, as peripherals_ may change
    // once it is released.
    for (auto& p : peripherals_) {
        if (p.spec.id == id) return &p;
    }
    return nullptr;
}

const World::PeripheralState* World::find(const std::string& id) const {
    for (auto& p : peripherals_) {
        if (p.spec.id == id) return &p;
    }
    return nullptr;
}

// First match in service order, the same one read() settles on. The caller holds mutex_.
CharacteristicSpec* World::find_char(PeripheralState& p, Uuid uuid) {
    for (auto& s : p.spec.services) {
        for (auto& c : s.characteristics) {
            if (c.uuid == uuid) return &c;
        }
    }
    return nullptr;
}

// The caller holds mutex_ and emits ConnectionChanged after releasing it. Subscriptions end with
// the link, while the discovered flag and stored values stay.
void World::drop_link(PeripheralState& p) {
    p.connected = false;
    p.subscribed.clear();
}

}  // namespace ble::fake
