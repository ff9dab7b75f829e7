#include "palvory/src/transport.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "json/src/lossy.hpp"

namespace palvory::transport {

namespace {

using error::Code;
using error::Error;
template <class T>
using LinkResult = tl::expected<T, Error>;

// A call the owner stopped waiting for ends the search or the connect as the owner asked.
tl::unexpected<Error> bluetooth(const ::ble::Error& e) {
    if (e.code == ::ble::Code::Cancelled) return tl::unexpected(Error{Code::Cancelled, {}});
    return tl::unexpected(Error{Code::Bluetooth, e.text()});
}
tl::unexpected<Error> fail(Code code, std::string detail = {}) {
    return tl::unexpected(Error{code, std::move(detail)});
}

IoError exited() { return {orvane::io::Kind::BrokenPipe, "BLE background thread exited"}; }

void fill_defaults(LinkSettings& s) {
    if (!s.progress) s.progress = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

// "10s", or "250ms" for durations that are not whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

// Every call of the search and the connect waits through the owner's waiter.
::ble::Bound bound(const LinkSettings& s) { return {s.call_timeout, s.wait_until}; }

LinkResult<std::shared_ptr<::ble::Adapter>> first_adapter(::ble::Manager& manager, const LinkSettings& s) {
    auto adapters = manager.adapters(bound(s));
    if (!adapters) return bluetooth(adapters.error());
    if (adapters->empty()) return fail(Code::NoAdapter);
    return adapters->front();
}

// Scans for the given time (the owner may end it early) and lists what the adapter has seen.
LinkResult<std::vector<std::shared_ptr<::ble::Peripheral>>> scan(::ble::Adapter& adapter, std::chrono::milliseconds time,
                                                                 const LinkSettings& s) {
    if (auto started = adapter.start_scan(bound(s)); !started) return bluetooth(started.error());
    const bool went_on = ::ble::pause_until(s.wait_until, Clock::now() + time);
    // Sent in every case; an owner that stops does not wait for its answer.
    auto stopped = adapter.stop_scan(bound(s));
    if (!went_on) return fail(Code::Cancelled);
    if (!stopped) return bluetooth(stopped.error());
    auto found = adapter.peripherals(bound(s));
    if (!found) return bluetooth(found.error());
    return std::move(*found);
}

std::optional<::ble::Characteristic> find(const std::vector<::ble::Characteristic>& all, const ::ble::Uuid& uuid) {
    for (const auto& c : all)
        if (c.uuid == uuid) return c;
    return std::nullopt;
}

void tell_held(const LinkSettings& s, ::ble::Held held, std::string name) {
    held.name = std::move(name);
    if (s.claimant.on_held) s.claimant.on_held(held);
}

bool same_address(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string escape_name(std::string_view raw) {
    const std::string text = json::lossy_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));  // C1 control
                    ++i;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

bool is_r10(::ble::Peripheral& peripheral, const ::ble::Bound& bound) {
    auto props = peripheral.properties(bound);
    if (!props || !*props) return false;
    return (*props)->local_name == kR10Name || (*props)->manufacturer_data.contains(kGarminCompanyId);
}

LinkResult<std::unique_ptr<BleTransport>> BleTransport::auto_connect(std::shared_ptr<::ble::Manager> manager,
                                                                     LinkSettings s) {
    fill_defaults(s);
    auto adapter = first_adapter(*manager, s);
    if (!adapter) return tl::unexpected(adapter.error());

    s.progress(fmt::format("  starting BLE scan ({})...", duration_text(s.scan_time)));
    auto found = scan(**adapter, s.scan_time, s);
    if (!found) return tl::unexpected(found.error());
    s.progress(fmt::format("  scan found {} peripherals", found->size()));

    for (const auto& p : *found) {
        auto props = p->properties(bound(s));
        if (!props && props.error().code == ::ble::Code::Cancelled) return fail(Code::Cancelled);
        const std::string name = props && *props && (*props)->local_name ? *(*props)->local_name : std::string();
        s.progress(fmt::format("    {}  \"{}\"", escape_name(p->id_text()), escape_name(name)));
        if (!is_r10(*p, bound(s))) continue;
        if (s.claimant.before_claim) s.claimant.before_claim();
        // An R10 that another link of this process holds is not there for this search.
        auto claim = manager->claims().try_claim(p->id_text(), s.claimant.holder);
        if (!claim) {
            tell_held(s, std::move(claim.error()), name);
            continue;
        }
        s.progress("  \u2192 matched R10, connecting...");
        if (!::ble::pause_until(s.wait_until, Clock::now())) return fail(Code::Cancelled);
        return connect_claimed(std::move(*adapter), p, std::move(*claim), std::move(s));
    }
    return fail(Code::DeviceNotFound);
}

LinkResult<std::unique_ptr<BleTransport>> BleTransport::connect(std::shared_ptr<::ble::Manager> manager,
                                                                std::string_view address, LinkSettings s) {
    fill_defaults(s);
    auto adapter = first_adapter(*manager, s);
    if (!adapter) return tl::unexpected(adapter.error());
    auto known = (*adapter)->peripherals(bound(s));
    if (!known) return bluetooth(known.error());
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto& p : *known) {
            if (!same_address(p->id_text(), address)) continue;
            if (s.claimant.before_claim) s.claimant.before_claim();
            auto claim = manager->claims().try_claim(p->id_text(), s.claimant.holder);
            if (!claim) {  // held by another link: not found yet
                tell_held(s, std::move(claim.error()), {});
                break;
            }
            return connect_claimed(std::move(*adapter), p, std::move(*claim), std::move(s));
        }
        if (attempt == 0) {
            auto scanned = scan(**adapter, s.fallback_scan_time, s);
            if (!scanned) return tl::unexpected(scanned.error());
            known = std::move(*scanned);
        }
    }
    return fail(Code::DeviceNotFound);
}

LinkResult<std::unique_ptr<BleTransport>> BleTransport::connect_claimed(std::shared_ptr<::ble::Adapter> adapter,
                                                                        std::shared_ptr<::ble::Peripheral> peripheral,
                                                                        ::ble::Claim claim, LinkSettings s) {
    // A device that was connected already (by another program) is never disconnected by this
    // link, whatever becomes of it; an unanswered question counts as not connected.
    const auto connected_before = peripheral->is_connected(bound(s));
    if (!connected_before && connected_before.error().code == ::ble::Code::Cancelled) return fail(Code::Cancelled);
    const bool was_connected = connected_before.value_or(false);
    // One given up is cancelled at the stack already.
    if (auto c = peripheral->connect(bound(s)); !c) return bluetooth(c.error());
    return start(std::move(adapter), std::move(peripheral), std::move(claim), !was_connected, std::move(s));
}

LinkResult<std::unique_ptr<BleTransport>> BleTransport::start(std::shared_ptr<::ble::Adapter> adapter,
                                                              std::shared_ptr<::ble::Peripheral> peripheral,
                                                              ::ble::Claim claim, bool owns_connection,
                                                              LinkSettings s) {
    std::unique_ptr<BleTransport> link(new BleTransport());
    link->settings_ = std::move(s);
    link->address_ = peripheral->id_text();
    link->adapter_ = std::move(adapter);
    link->peripheral_ = std::move(peripheral);
    link->claim_ = std::move(claim);
    link->owns_connection_ = owns_connection;
    auto& p = *link->peripheral_;
    const auto& settings = link->settings_;

    // A failure from here on drops the half-made link, whose destructor lets the device go.
    auto release = [](tl::unexpected<Error> e) { return e; };
    if (auto d = p.discover_services(bound(settings)); !d) return release(bluetooth(d.error()));
    const auto all = p.characteristics();
    auto notify = find(all, kNotifyUuid);
    if (!notify) return release(fail(Code::CharacteristicNotFound, std::string(kNotifyShortName)));
    auto data = find(all, kDataUuid);
    if (!data) return release(fail(Code::CharacteristicNotFound, std::string(kDataShortName)));
    link->notify_ = *notify;
    link->data_ = *data;

    link->shared_ = std::make_shared<Shared>();
    link->queue_ = std::make_shared<::ble::NotificationQueue>(settings.receive_queue);

    // The stream first, so that nothing sent right after the subscription is missed.
    auto stream = p.notifications(
        [queue = link->queue_](const ::ble::Notification& n) {
            if (n.uuid == kNotifyUuid) queue->push(n.value);
        },
        [shared = link->shared_, queue = link->queue_] { end(*shared, *queue); });
    if (!stream) return release(bluetooth(stream.error()));
    link->notifications_ = std::move(*stream);
    link->events_ = link->adapter_->events(
        [shared = link->shared_, queue = link->queue_, id = p.id()](const ::ble::CentralEvent& e) {
            if (const auto* gone = std::get_if<::ble::PeripheralDisconnected>(&e); gone && gone->id == id)
                end(*shared, *queue);
        });
    if (auto sub = p.subscribe(*notify, bound(settings)); !sub) return release(bluetooth(sub.error()));
    link->worker_ = std::thread([l = link.get()] { l->run_worker(); });
    return link;
}

void BleTransport::stop_writes(Shared& shared, std::optional<IoError> failure) {
    std::shared_ptr<::ble::Completion<void>> room;
    {
        std::lock_guard lock(shared.mutex);
        // Together with the end, so that no write is taken once a reader was told of the failure.
        if (failure && !shared.ended) shared.failure = std::move(failure);
        shared.ended = true;
        room = std::exchange(shared.room, nullptr);
    }
    shared.changed.notify_all();
    shared.ending->set({});
    if (room) room->set({});
}

void BleTransport::end(Shared& shared, ::ble::NotificationQueue& queue) {
    stop_writes(shared);
    queue.close();
}

void BleTransport::run_worker() {
    // A write waits for the device's answer or the link's end, whichever comes first.
    const ::ble::Bound bound{settings_.write_timeout, ::ble::stop_on(shared_->ending->fd())};
    for (;;) {
        WriteCmd cmd;
        std::shared_ptr<::ble::Completion<void>> room;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait(lock, [&] { return shared_->ended || !shared_->commands.empty(); });
            if (shared_->ended) return;
            cmd = std::move(shared_->commands.front());
            shared_->commands.pop_front();
            room = std::exchange(shared_->room, nullptr);
        }
        if (room) room->set({});  // for a waiting writer
        auto done = cmd.register_write ? peripheral_->write(notify_, cmd.data, ::ble::WriteType::WithResponse, bound)
                                       : peripheral_->write(data_, cmd.data, ::ble::WriteType::WithoutResponse, bound);
        if (!done) {
            // A device that went away is reported as such by its disconnection, and sends
            // nothing more.
            if (done.error().code == ::ble::Code::NotConnected) {
                end(*shared_, *queue_);
                return;
            }
            // A write that hung or was refused says so to the reader, once it has read what
            // came before; the device may still be connected, and what it sends is still queued.
            stop_writes(*shared_, IoError{orvane::io::Kind::BrokenPipe, "BLE write failed: " + done.error().text()});
            queue_->wake();
            return;
        }
    }
}

void BleTransport::release(const client::ReleaseWait& wait) {
    if (released_) return;
    released_ = true;
    stop_writes(*shared_);
    if (worker_.joinable()) worker_.join();  // its write in flight is given up
    if (!owns_connection_) return;
    // Answered, the device is let go and sends nothing more. Not answered in time (BlueZ busy),
    // it may be connected yet: its notifications are still queued.
    if (peripheral_->disconnect({settings_.release_timeout, wait})) end(*shared_, *queue_);
}

void BleTransport::catch_up() {
    if (queue_->closed()) return;  // nothing more comes
    (void)peripheral_->is_connected(::ble::Bound(settings_.catch_up_timeout));
}

BleTransport::~BleTransport() {
    if (shared_) end(*shared_, *queue_);
    if (worker_.joinable()) worker_.join();  // at most one write in flight, bounded by its time-out
    notifications_.reset();
    events_.reset();
    if (peripheral_ && owns_connection_ && !released_) (void)peripheral_->disconnect(settings_.release_timeout);
    // The claim goes with the members, after the device was let go.
}

tl::expected<std::size_t, IoError> BleTransport::read(std::span<std::uint8_t> buffer) {
    auto taken = queue_->take();
    switch (taken.kind) {
        case ::ble::NotificationQueue::Take::Kind::Value: {
            const std::size_t n = std::min(buffer.size(), taken.value.size());
            std::copy_n(taken.value.begin(), n, buffer.begin());
            return n;
        }
        case ::ble::NotificationQueue::Take::Kind::Empty: {
            // A write that failed ends the session once what came before it is read.
            std::lock_guard lock(shared_->mutex);
            if (shared_->failure && !std::exchange(shared_->failure_told, true)) return tl::unexpected(*shared_->failure);
            return tl::unexpected(IoError::would_block());
        }
        case ::ble::NotificationQueue::Take::Kind::Closed: {
            std::lock_guard lock(shared_->mutex);
            return tl::unexpected(shared_->failure.value_or(exited()));
        }
        case ::ble::NotificationQueue::Take::Kind::Overflowed:
            return tl::unexpected(IoError{orvane::io::Kind::Other, fmt::format("BLE receive queue overflow ({} notifications unread)",
                                                                          settings_.receive_queue)});
    }
    return tl::unexpected(exited());
}

tl::expected<void, IoError> BleTransport::queue_write(bool register_write, std::span<const std::uint8_t> bytes) {
    for (;;) {
        std::shared_ptr<::ble::Completion<void>> room;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->ended) return tl::unexpected(shared_->failure.value_or(exited()));
            if (shared_->commands.size() < settings_.write_queue) {
                shared_->commands.push_back({register_write, {bytes.begin(), bytes.end()}});
                break;
            }
            if (!shared_->room) shared_->room = ::ble::Completion<void>::create();
            room = shared_->room;
        }
        // The worker takes a command within a write's time-out, or the link ends.
        auto made = room->wait({settings_.write_timeout, settings_.wait_until}, "room in the write queue");
        if (!made && made.error().code == ::ble::Code::Cancelled)
            return tl::unexpected(IoError{orvane::io::Kind::Cancelled, "BLE write cancelled"});
    }
    shared_->changed.notify_all();
    return {};
}

tl::expected<void, IoError> BleTransport::write(std::span<const std::uint8_t> bytes) { return queue_write(false, bytes); }

tl::expected<void, IoError> BleTransport::write_register(std::span<const std::uint8_t> bytes) {
    return queue_write(true, bytes);
}

}  // namespace palvory::transport
