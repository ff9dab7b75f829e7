/*
 * Plays the world as a BlueZ daemon: it exports adapters, devices and GATT objects on a bus, turns
 * method calls into world operations, and turns world events into property and object signals. A
 * call that needs the world arrives on the loop thread, where its reply is parked in Life under a
 * number; the operation then runs on the world's thread, which takes the reply back out and sends
 * it. World events go through on_world(), which updates the service's own state under mutex_ and
 * signals with the lock released. Start and destruction each depend on a fixed order of steps.
 */
#include "ble/src/fake_bluez/service.hpp"

#include <pthread.h>

#include <condition_variable>

#include <fmt/format.h>

namespace ble::fake_bluez {
namespace {

using fake::Op;
using Options = std::map<std::string, sdbus::Variant>;

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";

// Chooses the D-Bus error name a client sees, with the detail as its message: NotFound becomes
// org.bluez.Error.DoesNotExist. Cancelled and Other keep the preset name. With no default branch,
// the compiler can warn about an unhandled new code.
sdbus::Error to_dbus(const Error& e) {
    const char* name = "org.bluez.Error.Failed";
    switch (e.code) {
        case Code::PermissionDenied: name = "org.freedesktop.DBus.Error.AccessDenied"; break;
        case Code::TimedOut: name = "org.freedesktop.DBus.Error.NoReply"; break;
        case Code::NotConnected: name = "org.bluez.Error.NotConnected"; break;
        case Code::NotFound: name = "org.bluez.Error.DoesNotExist"; break;
        case Code::Cancelled:
        case Code::Other: break;
    }
    return sdbus::Error(name, e.detail);
}

std::vector<std::string> flag_names(CharFlags flags) {
    static const std::pair<CharFlag, const char*> table[] = {
        {CharFlag::Broadcast, "broadcast"},
        {CharFlag::Read, "read"},
        {CharFlag::WriteWithoutResponse, "write-without-response"},
        {CharFlag::Write, "write"},
        {CharFlag::Notify, "notify"},
        {CharFlag::Indicate, "indicate"},
        {CharFlag::AuthenticatedSignedWrites, "authenticated-signed-writes"},
        {CharFlag::ExtendedProperties, "extended-properties"},
    };
    std::vector<std::string> out;
    for (auto& [flag, name] : table) {
        if (flags.has(flag)) out.emplace_back(name);
    }
    return out;
}

std::string power_text(PowerState state) {
    switch (state) {
        case PowerState::On: return "on";
        case PowerState::Off: return "off";
        case PowerState::Undetermined: return "off-enabling";
    }
    return "off";
}

}  // namespace

// Pending replies belong to the service: a reply may be due on the world's thread after the
// service is gone, and a D-Bus message must not outlive its connection. Closures hold only
// the reply's number. No lock is held while a reply is sent: the loop thread holds sdbus's
// own lock while it runs a handler, and handlers come here to keep their replies.
struct Service::Life {
    std::mutex mutex;
    std::condition_variable idle;
    bool alive = true;
    // Replies taken out of pending but not finished yet. end() waits for this to reach zero, since
    // those replies are no longer in the map for it to drop.
    int sending = 0;
    std::uint64_t next = 0;
    // Type-erased because replies differ in their result type. make_shared remembers the real
    // destructor, but answer() must name exactly the type that keep() stored: the empty result for
    // a Connect, the byte vector result for a ReadValue.
    std::map<std::uint64_t, std::shared_ptr<void>> pending;

    template <class R>
    std::uint64_t keep(R&& result) {
        std::lock_guard lock(mutex);
        pending[next] = std::make_shared<std::decay_t<R>>(std::move(result));
        return next++;
    }

    // Runs fn with the reply while the service lives; fn answers it.
    template <class R, class Fn>
    void answer(std::uint64_t id, Fn&& fn) {
        // The reply is taken out of the map under the lock, so a number is answered at most once:
        // a second answer finds nothing and returns. Counting it in sending within the same locked
        // step leaves no moment at which end() could miss it.
        std::shared_ptr<R> reply;
        {
            std::lock_guard lock(mutex);
            if (!alive) return;
            auto it = pending.find(id);
            if (it == pending.end()) return;
            reply = std::static_pointer_cast<R>(it->second);
            pending.erase(it);
            ++sending;
        }
        try {
            fn(*reply);
        } catch (const sdbus::Error&) {
            // The caller has left the bus; nobody to answer.
        }
        // The reply must be destroyed before the count goes down: once it is zero, end() returns
        // and the connection may go, and the message must not outlive that.
        reply.reset();
        std::lock_guard lock(mutex);
        if (--sending == 0) idle.notify_all();
    }

    // Waits for replies being sent, then drops the rest while the connection still exists.
    void end() {
        // Declared before the lock, so it is destroyed after the lock is released: the dropped
        // replies are freed without holding the mutex, while the caller still has the connection.
        std::map<std::uint64_t, std::shared_ptr<void>> dropped;
        std::unique_lock lock(mutex);
        alive = false;
        idle.wait(lock, [&] { return sending == 0; });
        dropped.swap(pending);
    }
};

// What is exported for one peripheral, with the state its properties show. The entry is put into
// devices_ before its objects exist, so device may be null, and a gatt that is not empty tells
// add_gatt() that the objects are already there.
struct Service::DeviceObjects {
    std::string adapter;
    std::string path;
    bool connected = false;
    bool resolved = false;
    std::map<std::string, Bytes> values;  // by characteristic path
    std::map<Uuid, std::string> char_paths;
    std::set<std::string> notifying;
    std::unique_ptr<sdbus::IObject> device;
    std::vector<std::unique_ptr<sdbus::IObject>> gatt;
};

Result<std::unique_ptr<Service>> Service::start(std::shared_ptr<fake::World> world, const std::string& address) {
    std::unique_ptr<Service> service;
    try {
        auto connection = sdbus::createSessionBusConnectionWithAddress(address);
        connection->requestName("org.bluez");
        connection->addObjectManager("/", sdbus::floating_slot);
        service.reset(new Service(std::move(world), std::move(connection)));
        // Listening starts before the known devices are added, so a peripheral that shows up in
        // between is not missed. One that arrives both ways is added once, because add_device()
        // skips an id it already holds.
        service->world_events_ = service->world_->listen([s = service.get()](const fake::WorldEvent& e) { s->on_world(e); });
        for (auto& id : service->world_->adapter_ids()) {
            service->add_adapter(id);
            for (auto& peripheral : service->world_->seen(id).value_or(std::vector<std::string>{})) {
                service->add_device(id, peripheral);
            }
        }
    } catch (const sdbus::Error& e) {
        return fail(Code::Other, e.getName() + ": " + e.getMessage());
    }
    // Started last, so no method call is handled before the adapters and the devices known by now
    // are exported. An exception that left the thread function would end the process, hence the
    // catch.
    service->loop_ = std::thread([c = service->connection_.get()] {
        pthread_setname_np(pthread_self(), "fake-bluez");
        try {
            c->enterEventLoop();
        } catch (const sdbus::Error&) {
        }
    });
    return service;
}

Service::Service(std::shared_ptr<fake::World> world, std::unique_ptr<sdbus::IConnection> connection)
    : world_(std::move(world)), life_(std::make_shared<Life>()), connection_(std::move(connection)) {}

Service::~Service() {
    // The order matters. Dropping the subscription ends the events, joining the loop ends the
    // handlers, and only then does end() drop the replies, as no handler can add one any more. The
    // objects go next, while the connection they were created on still exists.
    world_events_.reset();
    if (loop_.joinable()) {
        connection_->leaveEventLoop();
        loop_.join();
    }
    life_->end();
    devices_.clear();
    adapters_.clear();
    try {
        connection_->releaseName("org.bluez");
    } catch (const sdbus::Error&) {
    }
}

// Counts StartDiscovery calls answered with success, not scans in the world: two clients that
// start on one adapter count as 2, while start_scan ran once. Calls refused with InProgress or
// failed by an injection are left out.
int Service::discovery_starts() const {
    std::lock_guard lock(mutex_);
    return discovery_starts_;
}

int Service::discovery_stops() const {
    std::lock_guard lock(mutex_);
    return discovery_stops_;
}

bool Service::discovering(const std::string& adapter) const {
    std::lock_guard lock(mutex_);
    auto it = discovering_.find(adapter);
    return it != discovering_.end() && !it->second.empty();
}

std::string Service::last_transport_filter() const {
    std::lock_guard lock(mutex_);
    return transport_filter_;
}

// A text overrides what the world's power state would give for PowerState, and none goes back to
// it. Powered is not affected: with the text "off-blocked" and the world at On, the two properties
// read "off-blocked" and true.
void Service::set_power_state_text(const std::string& adapter, std::optional<std::string> text) {
    sdbus::IObject* object = nullptr;
    {
        std::lock_guard lock(mutex_);
        power_text_[adapter] = std::move(text);
        if (auto it = adapters_.find(adapter); it != adapters_.end()) object = it->second.get();
    }
    // Sent with mutex_ released, because sdbus calls the property getter to fill the signal, and
    // that getter locks mutex_ itself.
    if (object) object->emitPropertiesChangedSignal(kAdapter, {"PowerState"});
}

// Builds the path in BlueZ's form: AA:BB:CC:DD:EE:FF on hci0 gives
// /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF. Colons are not allowed in an object path, so they become
// underscores. An id the world does not know is used as the address itself, on hci0.
std::string Service::device_path(const std::string& id) const {
    auto spec = world_->peripheral(id);
    auto address = spec && spec->address ? spec->address->to_string() : id;
    std::replace(address.begin(), address.end(), ':', '_');
    return "/org/bluez/" + (spec ? spec->adapter : std::string("hci0")) + "/dev_" + address;
}

// Lock order: sdbus's own lock, then mutex_. So no sdbus call is made while holding mutex_.

void Service::add_adapter(const std::string& id) {
    auto spec = world_->adapter(id).value_or(fake::AdapterSpec{.id = id});
    auto object = sdbus::createObject(*connection_, "/org/bluez/" + id);
    sdbus::IObject* raw = object.get();
    auto* world = world_.get();
    // Closures share ownership of life, so one that runs after the service is gone can still see
    // that alive is unset. The world goes in as a plain pointer: a delayed closure waits inside
    // the world, and an owning pointer there would keep it alive through itself.
    auto life = life_;

    raw->registerMethod("SetDiscoveryFilter").onInterface(kAdapter).implementedAs(
        [this, id, world, life](sdbus::Result<>&& r, const Options& filter) {
            const auto result = life->keep(std::move(r));
            auto it = filter.find("Transport");
            // A missing Transport, or one that is no string, is recorded as an empty text, so a
            // filter without it also clears what an earlier call set.
            std::string transport = it != filter.end() && it->second.containsValueOfType<std::string>()
                                        ? it->second.get<std::string>()
                                        : std::string();
            world->run(
                Op::DiscoveryFilter, id,
                [this, life, result, transport = std::move(transport)] {
                    life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                        {
                            std::lock_guard lock(mutex_);
                            transport_filter_ = transport;
                        }
                        reply.returnResults();
                    });
                },
                [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
        });
    raw->registerMethod("StartDiscovery").onInterface(kAdapter).implementedAs([this, raw, id, world, life](sdbus::Result<>&& r) {
        const auto result = life->keep(std::move(r));
        // Read here, because the current message is available only while the handler runs, not
        // later on the world's thread.
        const std::string client = raw->getCurrentlyProcessedMessage()->getSender();
        bool already;
        {
            std::lock_guard lock(mutex_);
            already = discovering_[id].contains(client);
        }
        // A client that already holds a discovery is refused before the world is asked, so the
        // call does not use up a StartScan injection.
        if (already) {
            return life->answer<sdbus::Result<>>(result, [](auto& reply) {
                reply.returnError(sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress"));
            });
        }
        world->run(
            Op::StartScan, id,
            [this, raw, id, world, life, result, client] {
                // Late answers find the service gone: nothing of it is touched then.
                life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                    // Only the first client starts the world's scan. With :1.5 and then :1.6 on
                    // hci0, start_scan runs for :1.5 alone, and :1.6 just joins the set. The lock
                    // may be let go between the steps, as clients enter and leave the sets only on
                    // the world's thread.
                    bool first;
                    {
                        std::lock_guard lock(mutex_);
                        first = discovering_[id].empty();
                    }
                    auto started = first ? world->start_scan(id) : Result<void>{};
                    if (!started) return reply.returnError(to_dbus(started.error()));
                    {
                        // Added only after the scan has started, so a failure leaves no client
                        // behind, and before the signal, whose getter reads Discovering from this
                        // set.
                        std::lock_guard lock(mutex_);
                        discovering_[id].insert(client);
                    }
                    if (first) raw->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
                    reply.returnResults();
                    std::lock_guard lock(mutex_);
                    ++discovery_starts_;
                });
            },
            [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
    });
    raw->registerMethod("StopDiscovery").onInterface(kAdapter).implementedAs([this, raw, id, world, life](sdbus::Result<>&& r) {
        const auto result = life->keep(std::move(r));
        const std::string client = raw->getCurrentlyProcessedMessage()->getSender();
        bool started;
        {
            std::lock_guard lock(mutex_);
            started = discovering_[id].contains(client);
        }
        if (!started) {
            return life->answer<sdbus::Result<>>(result, [](auto& reply) {
                reply.returnError(sdbus::Error("org.bluez.Error.Failed", "No discovery started"));
            });
        }
        world->run(
            Op::StopScan, id,
            [this, raw, id, world, life, result, client] {
                life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                    bool last;
                    {
                        std::lock_guard lock(mutex_);
                        discovering_[id].erase(client);
                        last = discovering_[id].empty();
                    }
                    if (last) (void)world->stop_scan(id);
                    if (last) raw->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
                    reply.returnResults();
                    std::lock_guard lock(mutex_);
                    ++discovery_stops_;
                });
            },
            [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
    });
    raw->registerProperty("Address").onInterface(kAdapter).withGetter([a = spec.address] { return a.to_string(); });
    raw->registerProperty("Name").onInterface(kAdapter).withGetter([id] { return "fake " + id; });
    // Asks current_power() rather than read_power(), so that a client reading properties does not
    // use up a step of the scripted power sequence.
    raw->registerProperty("Powered").onInterface(kAdapter).withGetter([world, id] {
        return world->current_power(id) == PowerState::On;
    });
    raw->registerProperty("PowerState").onInterface(kAdapter).withGetter([this, world, id] {
        {
            std::lock_guard lock(mutex_);
            if (auto it = power_text_.find(id); it != power_text_.end() && it->second) return *it->second;
        }
        return power_text(world->current_power(id));
    });
    raw->registerProperty("Discovering").onInterface(kAdapter).withGetter([this, id] { return discovering(id); });
    raw->finishRegistration();
    raw->emitInterfacesAddedSignal();
    std::lock_guard lock(mutex_);
    adapters_[id] = std::move(object);
}

void Service::add_device(const std::string& adapter, const std::string& id) {
    const std::string path = device_path(id);
    {
        std::lock_guard lock(mutex_);
        // Claims the id while the lock is held. start() and the world's thread may both come here
        // with one peripheral, and the second finds the entry and leaves. The objects are made
        // afterwards, without the lock.
        if (devices_.contains(id)) return;
        auto objects = std::make_unique<DeviceObjects>();
        objects->adapter = adapter;
        objects->path = path;
        devices_[id] = std::move(objects);
    }
    auto spec = world_->peripheral(id);
    if (!spec) return;
    auto object = sdbus::createObject(*connection_, path);
    auto* world = world_.get();
    auto life = life_;

    for (const char* method : {"Connect", "Disconnect"}) {
        const bool connect = std::string_view(method) == "Connect";
        object->registerMethod(method).onInterface(kDevice).implementedAs([id, world, life, connect](sdbus::Result<>&& r) {
            const auto result = life->keep(std::move(r));
            world->run(
                connect ? Op::Connect : Op::Disconnect, id,
                [id, world, life, result, connect] {
                    // Done ahead of answer(), as it touches the world alone: a late Connect still
                    // takes effect there when the service is gone, and just its reply is dropped.
                    auto done = connect ? world->connect(id) : world->disconnect_central(id);
                    life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                        if (!done) return reply.returnError(to_dbus(done.error()));
                        reply.returnResults();
                    });
                },
                [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
        });
    }
    const std::string address = spec->address.value_or(Address{}).to_string();
    object->registerProperty("Address").onInterface(kDevice).withGetter([address] { return address; });
    object->registerProperty("AddressType").onInterface(kDevice).withGetter([] { return std::string("public"); });
    // The property exists only if the peripheral had a name when the object was made, but its
    // getter asks the world on each read, so a later set_name() shows.
    if (spec->name) {
        object->registerProperty("Name").onInterface(kDevice).withGetter([world, id] {
            auto p = world->peripheral(id);
            return p && p->name ? *p->name : std::string();
        });
    }
    // BlueZ makes an alias up from the address when there is no name; links must not use it.
    std::string alias = spec->name.value_or(address);
    // AA:BB:CC:DD:EE:FF gives the alias AA-BB-CC-DD-EE-FF. It is fixed when the object is made,
    // unlike Name.
    if (!spec->name) std::replace(alias.begin(), alias.end(), ':', '-');
    object->registerProperty("Alias").onInterface(kDevice).withGetter([alias] { return alias; });
    object->registerProperty("Adapter").onInterface(kDevice).withGetter([adapter] {
        return sdbus::ObjectPath("/org/bluez/" + adapter);
    });
    object->registerProperty("Paired").onInterface(kDevice).withGetter([] { return false; });
    object->registerProperty("Connected").onInterface(kDevice).withGetter([this, id] {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        return it != devices_.end() && it->second->connected;
    });
    object->registerProperty("ServicesResolved").onInterface(kDevice).withGetter([this, id] {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        return it != devices_.end() && it->second->resolved;
    });
    if (!spec->manufacturer_data.empty()) {
        object->registerProperty("ManufacturerData").onInterface(kDevice).withGetter([world, id] {
            std::map<std::uint16_t, sdbus::Variant> out;
            if (auto p = world->peripheral(id)) {
                for (auto& [company, data] : p->manufacturer_data) out[company] = sdbus::Variant(data);
            }
            return out;
        });
    }
    object->finishRegistration();
    object->emitInterfacesAddedSignal();
    std::lock_guard lock(mutex_);
    // A Removed event may have erased the entry in the meantime; then the object is not stored and
    // is destroyed on return.
    if (auto it = devices_.find(id); it != devices_.end()) it->second->device = std::move(object);
}

void Service::add_gatt(const std::string& id) {
    auto spec = world_->peripheral(id);
    if (!spec) return;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        // After a reconnect the objects from the first connect are still there, with the same
        // paths, and are kept.
        if (it == devices_.end() || !it->second->gatt.empty()) return;
        path = it->second->path;
    }
    auto* world = world_.get();
    auto life = life_;
    std::vector<std::unique_ptr<sdbus::IObject>> objects;
    std::map<Uuid, std::string> char_paths;
    std::map<std::string, Bytes> values;
    // Services and characteristics share one counter. A first service with two characteristics
    // gets service000a, char000b and char000c, and the next service gets service000d. The generic
    // access service skipped below uses no number.
    unsigned handle = 0x000a;
    for (auto& service : spec->services) {
        if (service.uuid == generic_access_uuid) continue;  // BlueZ keeps it to itself
        const std::string service_path = fmt::format("{}/service{:04x}", path, handle++);
        auto s = sdbus::createObject(*connection_, service_path);
        s->registerProperty("UUID").onInterface(kGattService).withGetter([u = service.uuid] { return u.to_string(); });
        s->registerProperty("Primary").onInterface(kGattService).withGetter([] { return true; });
        s->registerProperty("Device").onInterface(kGattService).withGetter([path] { return sdbus::ObjectPath(path); });
        s->finishRegistration();
        objects.push_back(std::move(s));
        for (auto& c : service.characteristics) {
            const std::string char_path = fmt::format("{}/char{:04x}", service_path, handle++);
            // try_emplace keeps the first path when a UUID comes up twice, so notifications for it
            // go to that object. The values are stored by path and hold both.
            char_paths.try_emplace(c.uuid, char_path);
            values[char_path] = c.value;
            auto o = sdbus::createObject(*connection_, char_path);
            const Uuid uuid = c.uuid;
            o->registerMethod("ReadValue").onInterface(kGattCharacteristic).implementedAs(
                [id, uuid, world, life](sdbus::Result<std::vector<std::uint8_t>>&& r, const Options&) {
                    const auto result = life->keep(std::move(r));
                    world->run(
                        Op::Read, id,
                        [id, uuid, world, life, result] {
                            // Reads go to the world, not to the values behind the Value property;
                            // those change by notification and are not touched by a read.
                            auto value = world->read(id, uuid);
                            life->answer<sdbus::Result<std::vector<std::uint8_t>>>(result, [&](auto& reply) {
                                if (!value) return reply.returnError(to_dbus(value.error()));
                                reply.returnResults(*value);
                            });
                        },
                        [life, result](Error e) { life->answer<sdbus::Result<std::vector<std::uint8_t>>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
                });
            o->registerMethod("WriteValue").onInterface(kGattCharacteristic).implementedAs(
                [id, uuid, world, life](sdbus::Result<>&& r, const std::vector<std::uint8_t>& data, const Options& options) {
                    const auto result = life->keep(std::move(r));
                    auto it = options.find("type");
                    // Only a type option holding the string "command" gives a write without
                    // response. The type "request", a type that is no string, and no option at all
                    // give a write with response.
                    const bool command = it != options.end() && it->second.containsValueOfType<std::string>() &&
                                         it->second.get<std::string>() == "command";
                    const auto type = command ? WriteType::WithoutResponse : WriteType::WithResponse;
                    world->run(
                        Op::Write, id,
                        [id, uuid, world, life, result, data, type] {
                            auto done = world->write(id, uuid, data, type);
                            life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                                if (!done) return reply.returnError(to_dbus(done.error()));
                                reply.returnResults();
                            });
                        },
                        [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
                });
            o->registerMethod("StartNotify").onInterface(kGattCharacteristic).implementedAs(
                [this, id, uuid, char_path, world, life](sdbus::Result<>&& r) {
                    const auto result = life->keep(std::move(r));
                    world->run(
                        Op::Subscribe, id,
                        [this, id, uuid, char_path, world, life, result] {
                            // Unlike in Connect, the world is called inside answer(), so no
                            // subscription is made once the service is gone. The path enters
                            // notifying before the reply, so a client that reads Notifying right
                            // after it can find it true.
                            life->answer<sdbus::Result<>>(result, [&](auto& reply) {
                                auto done = world->subscribe(id, uuid);
                                if (!done) return reply.returnError(to_dbus(done.error()));
                                {
                                    std::lock_guard lock(mutex_);
                                    if (auto it = devices_.find(id); it != devices_.end()) {
                                        it->second->notifying.insert(char_path);
                                    }
                                }
                                reply.returnResults();
                            });
                        },
                        [life, result](Error e) { life->answer<sdbus::Result<>>(result, [&](auto& reply) { reply.returnError(to_dbus(e)); }); });
                });
            o->registerMethod("StopNotify").onInterface(kGattCharacteristic).implementedAs([this, id, char_path] {
                std::lock_guard lock(mutex_);
                if (auto it = devices_.find(id); it != devices_.end()) it->second->notifying.erase(char_path);
            });
            o->registerProperty("UUID").onInterface(kGattCharacteristic).withGetter([uuid] { return uuid.to_string(); });
            o->registerProperty("Service").onInterface(kGattCharacteristic).withGetter([service_path] {
                return sdbus::ObjectPath(service_path);
            });
            o->registerProperty("Flags").onInterface(kGattCharacteristic).withGetter([f = c.flags] { return flag_names(f); });
            o->registerProperty("Value").onInterface(kGattCharacteristic).withGetter([this, id, char_path] {
                std::lock_guard lock(mutex_);
                auto it = devices_.find(id);
                if (it == devices_.end()) return Bytes{};
                auto v = it->second->values.find(char_path);
                return v == it->second->values.end() ? Bytes{} : v->second;
            });
            o->registerProperty("Notifying").onInterface(kGattCharacteristic).withGetter([this, id, char_path] {
                std::lock_guard lock(mutex_);
                auto it = devices_.find(id);
                return it != devices_.end() && it->second->notifying.contains(char_path);
            });
            o->finishRegistration();
            objects.push_back(std::move(o));
        }
    }
    {
        // Paths and values are stored before the objects are announced, because the announcement
        // carries the properties and the Value getter looks here. In the other order clients would
        // first see empty values.
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        if (it == devices_.end()) return;
        it->second->char_paths = char_paths;
        it->second->values = values;
    }
    for (auto& o : objects) o->emitInterfacesAddedSignal();
    std::lock_guard lock(mutex_);
    if (auto it = devices_.find(id); it != devices_.end()) it->second->gatt = std::move(objects);
}

void Service::on_world(const fake::WorldEvent& event) {
    // Runs on the world's thread; emits go out in the world's order.
    auto device_object = [this](const std::string& id) -> sdbus::IObject* {
        // The pointer is used after the lock is released. That works because Removed, which erases
        // entries, is handled on this same thread.
        std::lock_guard lock(mutex_);
        auto it = devices_.find(id);
        return it == devices_.end() ? nullptr : it->second->device.get();
    };
    auto* world = world_.get();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, fake::Discovered>) {
                add_device(e.adapter, e.peripheral);
            } else if constexpr (std::is_same_v<E, fake::ConnectionChanged>) {
                // The GATT objects are exported before Connected is signalled, so a client that
                // reacts to the signal can already find them; ServicesResolved follows later.
                if (e.connected) add_gatt(e.peripheral);
                {
                    std::lock_guard lock(mutex_);
                    auto it = devices_.find(e.peripheral);
                    if (it == devices_.end()) return;
                    it->second->connected = e.connected;
                    if (!e.connected) {
                        it->second->resolved = false;
                        it->second->notifying.clear();
                    }
                }
                if (auto* o = device_object(e.peripheral)) {
                    o->emitPropertiesChangedSignal(kDevice, {"Connected", "ServicesResolved"});
                }
                // The step goes through run() so that Discover injections apply. A delay puts off
                // ServicesResolved, and an injected error is dropped silently, which leaves it
                // false for this connection.
                if (e.connected) {
                    // BlueZ resolves the services on its own after connecting.
                    world->run(
                        Op::Discover, e.peripheral, [world, id = e.peripheral] { (void)world->discover(id); },
                        [](Error) {});
                }
            } else if constexpr (std::is_same_v<E, fake::ServicesResolved>) {
                {
                    std::lock_guard lock(mutex_);
                    auto it = devices_.find(e.peripheral);
                    // A delayed discovery can finish after the link has dropped; its event is then
                    // ignored, so a disconnected device is not shown as resolved.
                    if (it == devices_.end() || !it->second->connected) return;
                    it->second->resolved = true;
                }
                if (auto* o = device_object(e.peripheral)) o->emitPropertiesChangedSignal(kDevice, {"ServicesResolved"});
            } else if constexpr (std::is_same_v<E, fake::ValueNotified>) {
                sdbus::IObject* object = nullptr;
                {
                    std::lock_guard lock(mutex_);
                    auto it = devices_.find(e.peripheral);
                    if (it == devices_.end()) return;
                    auto path = it->second->char_paths.find(e.uuid);
                    if (path == it->second->char_paths.end()) return;
                    // Stored before the signal, which reads the new value back through the Value
                    // getter. A notification for a UUID with no exported characteristic, such as
                    // one of generic access, has returned above.
                    it->second->values[path->second] = e.value;
                    for (auto& o : it->second->gatt) {
                        if (o->getObjectPath() == path->second) object = o.get();
                    }
                }
                if (object) object->emitPropertiesChangedSignal(kGattCharacteristic, {"Value"});
            } else if constexpr (std::is_same_v<E, fake::PowerSet>) {
                sdbus::IObject* object = nullptr;
                {
                    std::lock_guard lock(mutex_);
                    if (auto it = adapters_.find(e.adapter); it != adapters_.end()) object = it->second.get();
                }
                if (object) object->emitPropertiesChangedSignal(kAdapter, {"Powered", "PowerState"});
            } else if constexpr (std::is_same_v<E, fake::Removed>) {
                std::unique_ptr<DeviceObjects> gone;
                {
                    std::lock_guard lock(mutex_);
                    auto it = devices_.find(e.peripheral);
                    if (it == devices_.end()) return;
                    // The entry leaves the map under the lock, and the objects live on in gone
                    // until their removal is signalled. With the entry erased, a later Discovered
                    // for the same id builds new objects.
                    gone = std::move(it->second);
                    devices_.erase(it);
                }
                for (auto& o : gone->gatt) o->emitInterfacesRemovedSignal();
                if (gone->device) gone->device->emitInterfacesRemovedSignal();
            }
        },
        event);
}

}  // namespace ble::fake_bluez
