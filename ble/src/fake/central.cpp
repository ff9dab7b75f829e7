/*
 * Blocking calls become tasks on the world's thread: the calling thread posts a closure through
 * World::run(), then waits on a Completion that the closure fills. Events travel the other way,
 * from the world's listener through route() into hubs kept by adapter id or peripheral id, which
 * publish to the registered handlers. Manager, adapter and peripheral handles share one Streams,
 * which owns those hubs and keeps the world alive. Adapter and peripheral handles hold no state
 * beyond an id, so two with the same id behave alike.
 */
#include "ble/src/fake/central.hpp"

#include <map>
#include <mutex>

#include "ble/src/completion.hpp"
#include "ble/src/hub.hpp"

namespace ble::fake {
namespace {

// Streams shared by every handle of one manager.
class Streams {
public:
    explicit Streams(std::shared_ptr<World> world) : world_(std::move(world)) {}

    // Separate from the constructor because the weak pointer needs an owner that exists already.
    // The listener holds it weakly: this object owns the world and the subscription, so a strong
    // capture would tie them in a cycle.
    void start(const std::shared_ptr<Streams>& self) {
        std::weak_ptr<Streams> weak = self;
        listening_ = world_->listen([weak](const WorldEvent& event) {
            if (auto streams = weak.lock()) streams->route(event);
        });
    }

    // Made on first use, by a handler or by an event, and kept as long as this object. Callers
    // publish on the returned hub after mutex_ is released, so a handler may ask for another hub.
    std::shared_ptr<Hub<CentralEvent>> events(const std::string& adapter) {
        std::lock_guard lock(mutex_);
        auto& hub = events_[adapter];
        if (!hub) hub = std::make_shared<Hub<CentralEvent>>();
        return hub;
    }

    std::shared_ptr<Hub<Notification>> notifications(const std::string& peripheral) {
        std::lock_guard lock(mutex_);
        auto& hub = notifications_[peripheral];
        if (!hub) hub = std::make_shared<Hub<Notification>>();
        return hub;
    }

    World& world() { return *world_; }
    const std::shared_ptr<World>& world_ptr() { return world_; }

private:
    // Runs on the world's thread, one event at a time. An event type without a branch, such as
    // ServicesResolved, is passed over.
    void route(const WorldEvent& event) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Discovered>) {
                    events(e.adapter)->publish(PeripheralDiscovered{PeripheralId{e.peripheral}});
                } else if constexpr (std::is_same_v<E, ConnectionChanged>) {
                    if (e.connected) {
                        events(e.adapter)->publish(PeripheralConnected{PeripheralId{e.peripheral}});
                    } else {
                        // The value stream is ended before the adapter's listeners are told of the
                        // disconnection.
                        notifications(e.peripheral)->end();
                        events(e.adapter)->publish(PeripheralDisconnected{PeripheralId{e.peripheral}});
                    }
                } else if constexpr (std::is_same_v<E, ValueNotified>) {
                    notifications(e.peripheral)->publish(Notification{e.uuid, e.value});
                } else if constexpr (std::is_same_v<E, PowerSet>) {
                    events(e.adapter)->publish(PowerChanged{e.state});
                } else if constexpr (std::is_same_v<E, Removed>) {
                    // A peripheral removed while connected has had its ConnectionChanged first, so
                    // this may be the second end() on the same hub.
                    notifications(e.peripheral)->end();
                }
            },
            event);
    }

    std::shared_ptr<World> world_;
    // Guards the two maps, not the hubs in them.
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Hub<CentralEvent>>> events_;
    std::map<std::string, std::shared_ptr<Hub<Notification>>> notifications_;
    // Declared last, so destroyed first: the subscription goes before the hubs and this object's
    // hold on the world.
    Subscription listening_;
};

// Hands `fn` to the world's thread under the injections for (op, target); what it returns
// completes the call.
template <class T, class Fn>
std::shared_ptr<Completion<T>> post(World& world, Op op, const std::string& target, Fn fn) {
    auto done = Completion<T>::create();
    world.run(
        op, target, [done, fn = std::move(fn)]() mutable { done->set(fn()); },
        [done](Error e) { done->set(tl::unexpected(std::move(e))); });
    return done;
}

// Runs `fn` on the world's thread under the injections for (op, target) and waits for it
// within the bound.
template <class T, class Fn>
Result<T> call(World& world, Op op, const std::string& target, const Bound& bound, Fn fn) {
    // On the world's thread the wait would hold up the very thread that has to run the task, and
    // no answer could come. Refused before run(), so it isn't counted as a call.
    if (world.on_thread()) return fail(Code::Other, "blocking call from the Bluetooth thread");
    // The operation's name becomes the detail of a failed wait, as in "timed out: read".
    return post<T>(world, op, target, std::move(fn))->wait(bound, std::string(to_string(op)));
}

// Closures copy the id and the other arguments, because a caller that times out may drop this
// handle before the task runs. The handle may also outlive its peripheral; calls such as read()
// then answer NotFound.
class FakePeripheral final : public Peripheral {
public:
    FakePeripheral(std::shared_ptr<Streams> streams, std::string id)
        : streams_(std::move(streams)), id_(std::move(id)) {}

    PeripheralId id() const override { return PeripheralId{id_}; }
    std::string id_text() const override { return id_; }

    Result<std::optional<Properties>> properties(const Bound& bound) override {
        return call<std::optional<Properties>>(world(), Op::Properties, id_, bound,
                                               [w = &world(), id = id_] { return w->properties(id); });
    }
    Result<void> connect(const Bound& bound) override {
        auto done = call<void>(world(), Op::Connect, id_, bound, [w = &world(), id = id_] { return w->connect(id); });
        // Say an injection delays the Connect by 500 ms and the caller cancels: the Disconnect
        // runs first and takes the pending Connect, so the delayed task finds nothing to answer
        // and makes no link. A Connect that has already run is undone as a plain disconnection.
        if (!done && done.error().code == Code::Cancelled) {
            // As with BlueZ: a Disconnect cancels the Connect; neither answer is waited for.
            world().run(
                Op::Disconnect, id_, [w = &world(), id = id_] { (void)w->disconnect_central(id); }, [](Error) {});
        }
        return done;
    }
    Result<void> disconnect(const Bound& bound) override {
        return call<void>(world(), Op::Disconnect, id_, bound,
                          [w = &world(), id = id_] { return w->disconnect_central(id); });
    }
    Result<bool> is_connected(const Bound& bound) override {
        return call<bool>(world(), Op::IsConnected, id_, bound,
                          [w = &world(), id = id_] { return w->is_connected(id); });
    }
    Result<void> discover_services(const Bound& bound) override {
        return call<void>(world(), Op::Discover, id_, bound, [w = &world(), id = id_] { return w->discover(id); });
    }
    // Read straight from the world on the calling thread, with no count, injection or wait; empty
    // until discover_services() has succeeded.
    std::vector<Characteristic> characteristics() const override { return streams_->world().characteristics(id_); }

    Result<Bytes> read(const Characteristic& c, const Bound& bound) override {
        return call<Bytes>(world(), Op::Read, id_, bound,
                           [w = &world(), id = id_, uuid = c.uuid] { return w->read(id, uuid); });
    }
    Result<void> subscribe(const Characteristic& c, const Bound& bound) override {
        return call<void>(world(), Op::Subscribe, id_, bound,
                          [w = &world(), id = id_, uuid = c.uuid] { return w->subscribe(id, uuid); });
    }
    // The span is copied into the closure, as the caller's buffer may be gone when a timed-out
    // write still runs.
    Result<void> write(const Characteristic& c, std::span<const std::uint8_t> data, WriteType type,
                       const Bound& bound) override {
        return call<void>(world(), Op::Write, id_, bound,
                          [w = &world(), id = id_, uuid = c.uuid, bytes = Bytes(data.begin(), data.end()), type] {
                              return w->write(id, uuid, bytes, type);
                          });
    }

    Result<Subscription> notifications(NotificationHandler on_value, EndHandler on_end) override {
        // Registered before the check: a disconnection after it still ends this stream.
        auto sub = streams_->notifications(id_)->add(std::move(on_value), std::move(on_end));
        // Asked directly, not through call(), so this also works on the world's thread. For values
        // to arrive, subscribe() has to succeed as well.
        if (!world().connected(id_)) return fail(Code::NotConnected, id_);
        return sub;
    }

private:
    World& world() const { return streams_->world(); }

    std::shared_ptr<Streams> streams_;
    std::string id_;
};

class FakeAdapter final : public Adapter {
public:
    FakeAdapter(std::shared_ptr<Streams> streams, std::string id) : streams_(std::move(streams)), id_(std::move(id)) {}

    std::string id() const override { return id_; }

    Result<PowerState> power_state(const Bound& bound) override {
        return call<PowerState>(world(), Op::PowerState, id_, bound,
                                [w = &world(), id = id_] { return w->read_power(id); });
    }
    Result<void> start_scan(const Bound& bound) override {
        // Written out instead of using call(), because the completion is needed again after the
        // wait has failed.
        if (world().on_thread()) return fail(Code::Other, "blocking call from the Bluetooth thread");
        auto started = post<void>(world(), Op::StartScan, id_, [w = &world(), id = id_] { return w->start_scan(id); });
        auto done = started->wait(bound, std::string(to_string(Op::StartScan)));
        if (!done && (done.error().code == Code::Cancelled || done.error().code == Code::TimedOut)) {
            // Nobody counts on a scan started now: it is stopped once the world starts it.
            started->after([w = &world(), id = id_](const Result<void>& late) {
                // A start that failed left nothing to stop. The stop is posted, not run here,
                // since this may be the caller's thread; the scan count then drops on the world's
                // thread, where it rose.
                if (late) w->post([w, id] { (void)w->stop_scan(id); });
            });
        }
        return done;
    }
    Result<void> stop_scan(const Bound& bound) override {
        return call<void>(world(), Op::StopScan, id_, bound, [w = &world(), id = id_] { return w->stop_scan(id); });
    }
    Result<std::vector<std::shared_ptr<Peripheral>>> peripherals(const Bound& bound) override {
        auto ids = call<std::vector<std::string>>(world(), Op::Peripherals, id_, bound,
                                                  [w = &world(), id = id_] { return w->seen(id); });
        if (!ids) return tl::unexpected(ids.error());
        std::vector<std::shared_ptr<Peripheral>> out;
        for (auto& id : *ids) out.push_back(std::make_shared<FakePeripheral>(streams_, id));
        return out;
    }
    Subscription events(EventHandler on_event) override { return streams_->events(id_)->add(std::move(on_event)); }

private:
    World& world() const { return streams_->world(); }

    std::shared_ptr<Streams> streams_;
    std::string id_;
};

class FakeManager final : public Manager {
public:
    explicit FakeManager(std::shared_ptr<World> world) : streams_(std::make_shared<Streams>(std::move(world))) {
        streams_->start(streams_);
    }

    Result<std::vector<std::shared_ptr<Adapter>>> adapters(const Bound& bound) override {
        auto& world = streams_->world();
        auto ids = call<std::vector<std::string>>(world, Op::Adapters, "", bound,
                                                  [w = &world]() -> Result<std::vector<std::string>> {
                                                      return w->adapter_ids();
                                                  });
        if (!ids) return tl::unexpected(ids.error());
        std::vector<std::shared_ptr<Adapter>> out;
        for (auto& id : *ids) out.push_back(std::make_shared<FakeAdapter>(streams_, id));
        return out;
    }

private:
    std::shared_ptr<Streams> streams_;
};

}  // namespace

// Managers made from the same world see the same adapters, links and scan counts, but each has its
// own hubs and its own listener.
std::shared_ptr<ble::Manager> make_manager(std::shared_ptr<World> world) {
    return std::make_shared<FakeManager>(std::move(world));
}

}  // namespace ble::fake
