#include "ble/src/bluez/adapter.hpp"

#include <algorithm>

#include "ble/src/bluez/paths.hpp"
#include "ble/src/bluez/peripheral.hpp"

namespace ble::bluez {
namespace {

using Clock = std::chrono::steady_clock;

// The caller stopped waiting or its time-out passed: the stack's answer may still come.
bool given_up(const Error& e) { return e.code == Code::Cancelled || e.code == Code::TimedOut; }

// Discovery is to be stopped: the answer to the StopDiscovery that send_stop sends. Called with
// the scan lock held.
std::shared_ptr<Completion<void>> take_stop(Core::Scan& scan) {
    scan.on = false;
    scan.stopping = Completion<void>::create();
    return scan.stopping;
}

void send_stop(const std::shared_ptr<Core>& core, const std::string& path, const std::shared_ptr<Completion<void>>& stop,
               Timeout timeout);

// Starts discovery again for the links that counted themselves in while a stop was pending,
// without waiting: the filter, then StartDiscovery, each sent from the answer to the one before
// (on the loop thread, which must never block). Counted as a start in flight until answered.
void send_restart(const std::shared_ptr<Core>& core, const std::string& path, Timeout timeout) {
    const auto answered = [core, path, timeout](const Result<void>& answer) {
        const bool on = answer || answer.error().detail.rfind("org.bluez.Error.InProgress", 0) == 0 ||
                        answer.error().code == Code::TimedOut;  // nobody can tell: as a late start
        std::shared_ptr<Completion<void>> stop;
        {
            std::lock_guard lock(core->scan_mutex);
            auto& scan = core->scans[path];
            --scan.starts;
            if (on) scan.on = true;
            // The links that counted on it may all have stopped meanwhile.
            if (scan.on && scan.refs == 0 && scan.starts == 0) stop = take_stop(scan);
        }
        if (stop) send_stop(core, path, stop, timeout);
    };
    PropertyMap filter{{"Transport", sdbus::Variant(std::string("le"))}};
    auto filtered = core->bus().send<void>(path, kAdapter, "SetDiscoveryFilter", timeout, filter);
    if (!filtered) return answered(tl::unexpected(filtered.error()));
    (*filtered)->after([core, path, timeout, answered](const Result<void>& done) {
        if (!done) return answered(fail(Code::Other, "SetDiscoveryFilter: " + done.error().text()));
        auto sent = core->bus().send<void>(path, kAdapter, "StartDiscovery", timeout);
        if (!sent) return answered(tl::unexpected(sent.error()));
        (*sent)->after(answered);
    });
}

// Sends StopDiscovery for `stop` (from take_stop), without the scan lock held: its answer may
// come at once, and then completes `stop` on this thread. Links that counted themselves in
// while it was pending start discovery again once it is answered (or the bus gave up on it).
void send_stop(const std::shared_ptr<Core>& core, const std::string& path, const std::shared_ptr<Completion<void>>& stop,
               Timeout timeout) {
    const auto answered = [core, path, stop, timeout](const Result<void>& answer) {
        bool restart = false;
        {
            std::lock_guard lock(core->scan_mutex);
            auto& scan = core->scans[path];
            if (scan.stopping == stop) {
                scan.stopping.reset();
                restart = scan.refs > 0 && scan.starts == 0;
                if (restart) ++scan.starts;
            }
        }
        stop->set(answer);
        if (restart) send_restart(core, path, timeout);
    };
    auto sent = core->bus().send<void>(path, kAdapter, "StopDiscovery", timeout);
    if (!sent) return answered(tl::unexpected(sent.error()));
    (*sent)->after(answered);
}

}  // namespace

std::string BluezAdapter::id() const { return last_component(path_); }

Result<PowerState> BluezAdapter::power_state(const Bound& bound) {
    auto all = core_->bus().get_all(path_, kAdapter, bound);
    if (!all) return tl::unexpected(all.error());
    return power_of(*all).value_or(PowerState::Undetermined);
}

Result<void> BluezAdapter::start_scan(const Bound& bound) {
    {
        std::lock_guard lock(core_->scan_mutex);
        auto& scan = core_->scans[path_];
        // BlueZ refuses a start while it processes this client's stop, which may never be
        // answered: the link counts itself in, and discovery starts again once the stop lands.
        if (scan.refs > 0 || scan.stopping) {
            ++scan.refs;
            return {};
        }
        ++scan.starts;
    }
    auto started = start_discovery(bound);
    std::shared_ptr<Completion<void>> stop;
    {
        std::lock_guard lock(core_->scan_mutex);
        auto& scan = core_->scans[path_];
        --scan.starts;
        if (started) {
            scan.on = true;
            ++scan.refs;
            return {};
        }
        // Another link's start, given up meanwhile, may have left discovery on for nobody.
        if (scan.on && scan.refs == 0 && scan.starts == 0) stop = take_stop(scan);
    }
    if (stop) send_stop(core_, path_, stop, bound.timeout);
    return started;
}

Result<void> BluezAdapter::start_discovery(const Bound& bound) {
    const auto deadline = Clock::now() + bound.timeout;
    auto& bus = core_->bus();
    if (bus.on_loop_thread()) return fail(Code::Other, "blocking call from the Bluetooth thread");
    PropertyMap filter{{"Transport", sdbus::Variant(std::string("le"))}};
    // A filter given up is only a setting: its answer is dropped, and no start follows.
    if (auto filtered = bus.call<void>(path_, kAdapter, "SetDiscoveryFilter", bound, filter); !filtered) return filtered;
    auto sent = bus.send<void>(path_, kAdapter, "StartDiscovery", remaining(deadline));
    if (!sent) return tl::unexpected(sent.error());
    auto started = (*sent)->wait(remaining(deadline, bound), "StartDiscovery on " + path_);
    if (!started && given_up(started.error())) {
        // BlueZ cannot take a start back before it answers: once it has (or the bus gave up
        // on it, when nobody can tell), the scan is stopped unless a link counts on it by then.
        (*sent)->after([core = core_, path = path_, timeout = bound.timeout](const Result<void>& late) {
            if (!late && late.error().code != Code::TimedOut) return;
            std::shared_ptr<Completion<void>> stop;
            {
                std::lock_guard lock(core->scan_mutex);
                auto& scan = core->scans[path];
                scan.on = true;
                if (scan.refs == 0 && scan.starts == 0) stop = take_stop(scan);
            }
            if (stop) send_stop(core, path, stop, timeout);
        });
        return started;
    }
    // Discovery this client has on already (another link's start, answered or not) is discovery.
    if (!started && started.error().detail.rfind("org.bluez.Error.InProgress", 0) == 0) return {};
    return started;
}

Result<void> BluezAdapter::stop_scan(const Bound& bound) {
    std::shared_ptr<Completion<void>> stop;
    {
        std::lock_guard lock(core_->scan_mutex);
        auto& scan = core_->scans[path_];
        if (scan.refs == 0) return {};
        if (--scan.refs > 0) return {};
        // A link starting now finds discovery on: BlueZ answers its start InProgress.
        if (scan.starts > 0 || !scan.on) return {};
        stop = take_stop(scan);
    }
    send_stop(core_, path_, stop, bound.timeout);
    return stop->wait(bound, "StopDiscovery on " + path_);
}

Result<std::vector<std::shared_ptr<Peripheral>>> BluezAdapter::peripherals(const Bound& bound) {
    auto objects = core_->bus().call<ManagedObjects>("/", kObjectManager, "GetManagedObjects", bound);
    if (!objects) return tl::unexpected(objects.error());
    struct Seen {
        std::uint64_t order;
        std::string path;
        std::string id_text;
        bool connected;
    };
    std::vector<Seen> seen;
    for (auto& [path, interfaces] : *objects) {
        auto it = interfaces.find(kDevice);
        if (it == interfaces.end()) continue;
        auto adapter = property<sdbus::ObjectPath>(it->second, "Adapter");
        if (adapter ? *adapter != path_ : adapter_path_of(path) != path_) continue;
        std::string id_text = address_text_of(path);
        if (auto address = property<std::string>(it->second, "Address")) {
            if (auto parsed = Address::parse(*address)) id_text = parsed->to_string();
        }
        seen.push_back(Seen{core_->order(path), path, std::move(id_text),
                            property<bool>(it->second, "Connected").value_or(false)});
    }
    // First seen first; one batch in path order.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.order < b.order; });
    std::vector<std::shared_ptr<Peripheral>> out;
    for (auto& s : seen) {
        if (s.connected) {
            auto state = core_->device(s.path);
            std::lock_guard lock(state->mutex);
            state->connected = true;
        }
        out.push_back(std::make_shared<BluezPeripheral>(core_, s.path, s.id_text));
    }
    return out;
}

Subscription BluezAdapter::events(EventHandler on_event) { return core_->events(path_)->add(std::move(on_event)); }

}  // namespace ble::bluez
