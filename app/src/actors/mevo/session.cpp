#include "app/src/actors/mevo/session.hpp"

#include <poll.h>

#include "app/src/actors/mevo/camera.hpp"
#include "app/src/actors/mevo/link.hpp"
#include "app/src/actors/mevo/modes.hpp"
#include "app/src/actors/mevo/report.hpp"
#include "app/src/actors/mevo/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "kestrum/src/client.hpp"
#include "kestrum/src/debug.hpp"

namespace wrenfold::actors::mevo {

using config::ShotDetectionMode;
using kestrum::BinaryClient;
using kestrum::BinaryEvent;
using kestrum::ConnError;
using kestrum::QueuedOp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kEventsPerPass = 64;

// Every command and every decoded frame on the trace log, under the actor's id.
void trace(kestrum::BinaryConnection& conn, Reporter& reporter) {
    conn.on_send = [id = reporter.sender().actor_id()](const kestrum::protocol::Command& c, kestrum::BusAddr dest) {
        if (!log::enabled(log::Level::Debug, log_target)) return;
        log::debug(log_target, text::sent, id, kestrum::debug_name(dest), c.debug(), c.debug_hex(dest));
    };
    conn.on_recv = [id = reporter.sender().actor_id()](const kestrum::Envelope& e) {
        if (!log::enabled(log::Level::Debug, log_target)) return;
        // The network settings carry the Wi-Fi password: a mask stands in for both forms.
        const bool secret = e.type_id == kestrum::kNetConfigType;
        const std::string mask(kestrum::protocol::kSecretMask);
        log::debug(log_target, text::received, id, e.type_id,
                   secret ? mask : kestrum::debug::hex(e.payload.data(), e.payload.size()),
                   secret ? mask : e.message.debug());
    };
    conn.splitter.on_overflow = [&reporter](std::size_t dropped) { reporter.warn(text::resyncing, dropped); };
}

class Session {
public:
    Session(DeviceSession& session, MevoSettings settings, const MevoTimings& timings, std::unique_ptr<TcpLink> link,
            ShotDetectionMode& requested)
        : session_(session),
          reporter_(session.reporter()),
          settings_(std::move(settings)),
          timings_(timings),
          client_(std::move(link), timings.client, Clock::now()),
          shots_(session, settings_.use_estimated),
          modes_(settings_, client_, shots_, reporter_, requested),
          pending_camera_(warmup_camera(settings_.camera_mode)) {
        trace(client_.connection(), reporter_);
        client_.set_keepalive_interval(timings.client.keepalive_interval);
        // Which text came during what, for the trace; the golfer is told of the shot below.
        client_.on_swallowed_shot_text = [this](std::string_view marker, std::string_view operation) {
            reporter_.debug(text::swallowed, reporter_.sender().actor_id(), marker, operation);
        };
        client_.on_untaken_shot = [&session](std::string_view operation) {
            session.untaken_shot(operation == "shot" ? std::string(text::during_shot)
                                                     : fmt::format(fmt::runtime(text::during_operation), operation));
        };
        // Mode changes on the bus take effect before the next device message.
        session.on_bus([this, &requested](const message::WrenfoldMessage& m) {
            if (const auto* set = std::get_if<message::SetDetectionMode>(&m.event); set && set->mode) {
                requested = *set->mode;
                modes_.request(*set->mode);
            }
        });
    }

    void start_up() {
        for (const auto& w : settings_.device.warnings()) log::warn(log_target, text::settings_warning, w);
        client_.enqueue(QueuedOp::Handshake{});
        client_.enqueue(QueuedOp::Reconfigure{settings_.device.to_avr_settings(device_mode(modes_.current()))});
        client_.enqueue(QueuedOp::CameraConfig{startup_camera()});
        client_.enqueue(QueuedOp::Arm{});
        modes_.arm_queued();
    }

    // One pass after the bus was read: the warm-up, then the device until it has nothing
    // more. The error that ends the session, if any, else when to look again.
    tl::expected<Clock::time_point, ConnError> serve() {
        const auto warm_at = started_ + timings_.warmup;
        if (pending_camera_ && !shots_.shot_current() && Clock::now() >= warm_at) warm_up();
        if (auto r = read_device(); !r) return tl::unexpected(r.error());

        const auto stale_at = last_event_ + timings_.stale;
        if (Clock::now() >= stale_at) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings_.stale).count();
            log::warn(log_target, text::stale, seconds);
            return tl::unexpected(ConnError::silent(seconds));
        }
        auto deadline = stale_at;
        if (const auto d = client_.next_deadline(); d && *d < deadline) deadline = *d;
        if (pending_camera_ && warm_at < deadline) deadline = warm_at;
        return deadline;
    }

    bool frames_waiting() { return std::exchange(more_, false) || client_.has_buffered_frames(); }

    // Settings saved while it runs: the device's go to it once no shot is under way, as a
    // mode change would, and the estimates' use from the next shot on. False for a camera
    // mode, which needs the session's warm-up.
    bool take(const MevoSettings& next) {
        if (next.camera_mode != settings_.camera_mode) return false;
        if (next == settings_) return true;
        const bool device_changed = !(next.device == settings_.device);
        settings_ = next;
        shots_.use_estimated(settings_.use_estimated);
        if (device_changed) {
            for (const auto& w : settings_.device.warnings()) log::warn(log_target, text::settings_warning, w);
            modes_.settings_changed();
        }
        return true;
    }
    int wake_fd() const { return client_.wake_fd(); }
    // The session ends: what the device sent is read first, without writing; a shot whose
    // flight came is finished with what came; a trigger the client did not take, whose shot it
    // can no longer take, is named.
    void end() {
        client_.finish();
        const auto until = Clock::now() + kLeftToReadFor;
        for (std::size_t n = 0; n < kLeftToRead && Clock::now() < until; ++n) {
            auto polled = client_.poll(Clock::now());
            if (!polled) {
                if (polled.error().code != kestrum::Code::Wire) break;
                undecodable(polled.error());
            } else if (*polled) {
                on_event(**polled);
            } else {
                follow_shot();
                if (client_.exhausted()) break;
            }
        }
        // Results the device still owes for a shot it began with "PROCESSED" can no longer be
        // taken (the next session cannot, nor a stopped actor): the shot is named with the one
        // cut off.
        if (client_.results_owed(Clock::now())) session_.shot_under_way(true);
        shots_.end();
        client_.drop_untaken_trigger();
    }

private:
    void warm_up() {
        log::info(log_target, text::warmup_done, settings_.camera_mode == config::CameraMode::Fusion ? "fusion" : "raw_fusion");
        client_.enqueue(QueuedOp::CameraConfig{*pending_camera_});
        client_.enqueue(QueuedOp::Arm{});
        modes_.arm_queued();
        shots_.connected();
        shots_.ready(false);
        pending_camera_.reset();
    }

    // At most a pass's share of what the device sent: the bus is read (and a stop seen)
    // between passes, however fast the device writes.
    tl::expected<void, ConnError> read_device() {
        for (std::size_t n = 0; n < kEventsPerPass; ++n) {
            auto polled = client_.poll(Clock::now());
            if (!polled) {
                const ConnError& e = polled.error();
                if (e.code == kestrum::Code::Wire) {
                    undecodable(e);
                    continue;
                }
                if (e.code == kestrum::Code::Timeout) reporter_.warn(text::timed_out, e.text());
                if (e.code == kestrum::Code::Disconnected) reporter_.info(text::disconnected);
                return tl::unexpected(e);
            }
            if (!*polled) {
                follow_shot();
                return {};
            }
            last_event_ = Clock::now();
            on_event(**polled);
        }
        more_ = true;
        return {};
    }

    void undecodable(const ConnError& e) {
        reporter_.warn(text::undecodable, e.debug());
        reporter_.alert(orvane::message::Severity::Warn, text::undecodable_alert, e.debug());
    }

    // A shot the client reads is under way for the session driver whether or not its trigger
    // came: a restart waits for it, and a session that ends first names it. Told before each
    // event (a trigger after a shot the client dropped unread begins its own) and after it (the
    // "PROCESSED" that completed the last shot began the next).
    void follow_shot() { session_.shot_under_way(client_.shot_under_way()); }

    void on_event(const BinaryEvent& event) {
        follow_shot();
        on_client_event(event);
        follow_shot();
    }

    void on_client_event(const BinaryEvent& event) {
        if (log::enabled(log::Level::Debug, log_target)) reporter_.debug(text::polled, event.debug());
        const auto wire = [&] { return kestrum::wire_name(device_mode(modes_.current())); };
        if (event.is<BinaryEvent::Disarmed>()) {
            reporter_.info(text::disarmed);
        } else if (event.is<BinaryEvent::Configured>()) {
            reporter_.info(text::configured, wire());
        } else if (event.is<BinaryEvent::Armed>()) {
            reporter_.info(text::armed, wire());
            shots_.connected();
            shots_.ready(true);
            modes_.armed();
        } else {
            // A shot taken before the start-up's arm leaves the device to that arm.
            shots_.on_event(event, !modes_.arm_due());
            if (event.is<BinaryEvent::ShotComplete>() || event.is<BinaryEvent::Rearmed>()) modes_.apply_deferred();
        }
    }

    DeviceSession& session_;
    Reporter& reporter_;
    MevoSettings settings_;
    const MevoTimings& timings_;
    BinaryClient client_;
    ShotReporter shots_;
    ModeFollower modes_;
    std::optional<kestrum::protocol::CamConfig> pending_camera_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_event_ = started_;
    bool more_ = false;  // the last pass left events unread
};

}  // namespace

std::optional<std::string> run_session(DeviceSession& session, Live<MevoTarget>& target, const MevoTimings& timings,
                                       ShotDetectionMode& requested_mode) {
    const MevoTarget started = target.current();
    const net::SocketAddr& address = started.address;
    const config::CameraMode camera_mode = started.settings.camera_mode;
    // The connection is for the address and the camera mode; a save of anything else waits for
    // the session, which starts by the settings as they are then.
    session.on_settings([&] {
        const auto next = target.changed();
        return !next || (next->address == address && next->settings.camera_mode == camera_mode);
    });
    log::info(log_target, text::connecting, address.to_string());
    auto link = connect_link(address, timings.client.connect, timings.client.write, session);
    if (!link) return link.error().text();
    if (!*link) return std::nullopt;
    session.link_up();

    MevoSettings settings = target.current().settings;
    settings.camera_mode = camera_mode;  // another one is the session's to restart for
    Session s(session, std::move(settings), timings, std::move(**link), requested_mode);
    session.on_settings([&] {
        const auto next = target.changed();
        return !next || (next->address == address && s.take(next->settings));
    });
    s.start_up();
    const auto ended = [&]() -> std::optional<std::string> {
        for (;;) {
            if (!session.drain()) return std::nullopt;
            const auto next = s.serve();
            if (!next) return next.error().text();
            if (s.frames_waiting()) continue;
            Watch watch{s.wake_fd(), POLLIN, 0};
            session.wait(std::span<Watch>(&watch, 1), *next);
        }
    }();
    s.end();
    return ended;
}

}  // namespace wrenfold::actors::mevo
