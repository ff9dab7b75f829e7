#pragma once
// A scripted Bluetooth world: adapters and peripherals in script order, per-characteristic
// reactions, a record of every write, injected failures and delays per operation, power-state
// sequences and disconnections. Two front ends play it: the in-process fake central
// (fake/central.hpp) and the fake org.bluez service on a private bus (fake_bluez/service.hpp).
//
// Script calls are thread-safe and take effect at once; what they cause (events, notifications)
// is delivered on the world's own thread, named "ble-fake".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ble/src/error.hpp"
#include "ble/src/fake/scheduler.hpp"
#include "ble/src/hub.hpp"
#include "ble/src/types.hpp"

namespace ble::fake {

// The operations a front end asks of the world; injections name them.
enum class Op {
    Adapters,
    PowerState,
    DiscoveryFilter,  // only the D-Bus front end sets one, before it starts a scan
    StartScan,
    StopScan,
    Peripherals,
    Properties,
    Connect,
    Disconnect,
    IsConnected,
    Discover,
    Read,
    Write,
    Subscribe,
};
std::string_view to_string(Op op);

struct CharacteristicSpec {
    Uuid uuid;
    CharFlags flags;
    Bytes value{};  // what a read returns until a write or set_value changes it
};

struct ServiceSpec {
    Uuid uuid;
    std::vector<CharacteristicSpec> characteristics;
};

struct PeripheralSpec {
    // Unique in the world; the id text of both front ends. Give the device address
    // ("AA:BB:CC:DD:EE:FF") when the fake org.bluez service plays it.
    std::string id;
    std::optional<std::string> name;
    std::optional<Address> address;  // default: parsed from the id, else all zeros
    std::map<std::uint16_t, Bytes> manufacturer_data;
    std::vector<ServiceSpec> services;
    bool known = false;  // listed before any scan, like a device the system already knows
    std::string adapter = "hci0";
};

struct AdapterSpec {
    std::string id = "hci0";
    Address address{{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x01}};
    // Each power-state read takes the next; the last one stays.
    std::vector<PowerState> power_states{PowerState::On};
};

struct Injection {
    Op op;
    std::optional<std::string> target;  // adapter or peripheral id; empty: any
    std::optional<Error> error;         // the call fails with this
    // The answer comes this late. Longer than the caller waits: a hang whose late answer
    // arrives after the caller gave up.
    std::chrono::milliseconds delay{0};
    int times = 1;  // calls affected; -1: every call
};

struct WriteRecord {
    std::string peripheral;
    Uuid uuid;
    Bytes data;
    WriteType type;
    bool operator==(const WriteRecord&) const = default;
};

// What the peripheral sends back for one write.
using Reaction = std::function<std::vector<Notification>(const Bytes& written)>;

// What the world tells its front ends, on its own thread.
struct Discovered {
    std::string adapter;
    std::string peripheral;
};
struct ConnectionChanged {
    std::string adapter;
    std::string peripheral;
    bool connected;
};
struct ServicesResolved {
    std::string peripheral;
};
struct ValueNotified {
    std::string peripheral;
    Uuid uuid;
    Bytes value;
};
struct PowerSet {
    std::string adapter;
    PowerState state;
};
struct Removed {
    std::string adapter;
    std::string peripheral;
};
using WorldEvent = std::variant<Discovered, ConnectionChanged, ServicesResolved, ValueNotified, PowerSet, Removed>;

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // --- Script ---
    void add_adapter(AdapterSpec spec);
    // Seen at once when its adapter is scanning (or the script marks it as already known).
    void add_peripheral(PeripheralSpec spec);
    void remove_peripheral(const std::string& id);
    // Replaces the power sequence with this one state and reports the change.
    void set_power(const std::string& adapter, PowerState state);
    void set_power_sequence(const std::string& adapter, std::vector<PowerState> states);
    void set_name(const std::string& id, std::optional<std::string> name);
    void set_value(const std::string& id, Uuid uuid, Bytes value);
    // The peripheral sends a value; delivered only while connected and subscribed. The ticket
    // tells later whether it was (notified()).
    std::uint64_t notify(const std::string& id, Uuid uuid, Bytes value);
    // The peripheral drops the link.
    void disconnect(const std::string& id);
    // On a write of exactly `when` to `uuid`, notify `replies` (in order).
    void on_write(const std::string& id, Uuid uuid, Bytes when, std::vector<Notification> replies);
    // On every write to `uuid`, notify what the reaction returns (it runs on the world's thread).
    void on_write(const std::string& id, Uuid uuid, Reaction reaction);
    void inject(Injection injection);
    // Every operation fails with permission denied until cleared.
    void deny_permission(bool denied = true);

    // --- Record ---
    std::vector<WriteRecord> writes() const;
    int calls(Op op) const;
    // Those on one adapter or peripheral.
    int calls(Op op, const std::string& target) const;
    // Connects that a Disconnect of their peripheral cancelled before they were answered.
    int cancelled_connects() const;
    bool connected(const std::string& id) const;
    bool subscribed(const std::string& id, Uuid uuid) const;
    // What became of a notify(): none while it waits for the world's thread; else whether it
    // reached a connected, subscribed host, and when it had gone out to the world's listeners.
    struct Notified {
        bool delivered = false;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Notified> notified(std::uint64_t ticket) const;
    // Scan starts not yet matched by a stop.
    int scanning(const std::string& adapter) const;

    // --- Front ends ---
    // Runs `action` on the world's thread after the injections for (op, target) are applied:
    // an injected error goes to `failed` instead, an injected delay postpones either.
    void run(Op op, const std::string& target, std::function<void()> action, std::function<void(Error)> failed);
    Subscription listen(std::function<void(const WorldEvent&)> on_event);
    void post(std::function<void()> task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    bool on_thread() const { return scheduler_.on_thread(); }

    // The operations, answered at once (call them from `run` actions).
    std::vector<std::string> adapter_ids() const;
    std::optional<AdapterSpec> adapter(const std::string& id) const;
    Result<PowerState> read_power(const std::string& adapter);
    // The state the next read would give, without taking it.
    PowerState current_power(const std::string& adapter) const;
    Result<void> start_scan(const std::string& adapter);
    Result<void> stop_scan(const std::string& adapter);
    // Seen peripherals of the adapter, in the order they were added.
    Result<std::vector<std::string>> seen(const std::string& adapter) const;
    Result<std::optional<Properties>> properties(const std::string& id) const;
    Result<void> connect(const std::string& id);
    // Also cancels the peripheral's Connects not answered yet, as BlueZ does: each fails
    // (Other, which the D-Bus front end answers as org.bluez.Error.Failed).
    Result<void> disconnect_central(const std::string& id);
    Result<bool> is_connected(const std::string& id) const;
    Result<void> discover(const std::string& id);
    std::vector<Characteristic> characteristics(const std::string& id) const;
    Result<Bytes> read(const std::string& id, Uuid uuid) const;
    Result<void> subscribe(const std::string& id, Uuid uuid);
    Result<void> write(const std::string& id, Uuid uuid, const Bytes& data, WriteType type);
    // The whole spec of a peripheral as scripted (for the D-Bus front end's objects).
    std::optional<PeripheralSpec> peripheral(const std::string& id) const;

private:
    struct AdapterState {
        AdapterSpec spec;
        std::size_t power_index = 0;
        int scan_refs = 0;
    };
    struct PeripheralState {
        PeripheralSpec spec;
        bool seen = false;
        bool connected = false;
        bool discovered = false;
        std::set<Uuid> subscribed;
    };
    struct ReactionRule {
        std::string peripheral;
        Uuid uuid;
        Reaction reaction;
    };
    // A Connect handed to the world and not answered yet.
    struct PendingConnect {
        std::string peripheral;
        std::function<void(Error)> failed;
    };

    PeripheralState* find(const std::string& id);
    const PeripheralState* find(const std::string& id) const;
    CharacteristicSpec* find_char(PeripheralState& p, Uuid uuid);
    void emit(WorldEvent event);
    void drop_link(PeripheralState& p);
    // False when the peripheral was not connected and subscribed: nothing went out.
    bool deliver(const std::string& id, Uuid uuid, Bytes value);
    // Takes the Connect out of those pending; false when a Disconnect answered it already.
    bool answering(const std::shared_ptr<PendingConnect>& pending);

    mutable std::mutex mutex_;
    std::vector<AdapterState> adapters_;
    std::vector<PeripheralState> peripherals_;
    std::vector<ReactionRule> reactions_;
    std::vector<Injection> injections_;
    std::vector<WriteRecord> writes_;
    std::map<Op, int> calls_;
    std::map<std::pair<Op, std::string>, int> target_calls_;
    std::vector<std::shared_ptr<PendingConnect>> pending_connects_;
    int cancelled_connects_ = 0;
    std::uint64_t tickets_ = 0;
    std::map<std::uint64_t, Notified> notified_;
    bool permission_denied_ = false;
    Hub<WorldEvent> events_;
    // Last: stopped first, so no task runs on a half-destroyed world.
    Scheduler scheduler_;
};

}  // namespace ble::fake
