#include "app/src/actors/mevo/session.hpp"

#include <poll.h>

#include <fmt/format.h>

#include "app/src/actors/mevo/link.hpp"
#include "app/src/actors/mevo/report.hpp"
#include "app/src/runtime/actors/wait.hpp"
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

kestrum::DetectionMode device_mode(ShotDetectionMode mode) {
    switch (mode) {
        case ShotDetectionMode::Putting: return kestrum::DetectionMode::Putting;
        case ShotDetectionMode::Chipping: return kestrum::DetectionMode::Chipping;
        case ShotDetectionMode::Full: break;
    }
    return kestrum::DetectionMode::Outdoor;
}

namespace {

kestrum::protocol::CamConfig camera_config(int width, int height) {
    kestrum::protocol::CamConfig c;
    c.dynamic_config = true;
    c.resolution_width = static_cast<std::int16_t>(width);
    c.resolution_height = static_cast<std::int16_t>(height);
    c.ringbuffer_pretime_ms = 1000;
    c.ringbuffer_posttime_ms = 4000;
    c.raw_shutter_speed_max = 0.0;
    c.buffer_sub_sampling_switch_time_offset = -1.0;
    c.raw_ev_roi_x = c.raw_ev_roi_y = c.raw_ev_roi_width = c.raw_ev_roi_height = -1;
    c.raw_x_offset = c.raw_live_preview_write_interval_ms = c.raw_y_offset = -1;
    c.buffer_sub_sampling_pre_trigger_div = c.buffer_sub_sampling_post_trigger_div = -1;
    c.buffer_sub_sampling_total_buffer_size = c.buffer_sub_sampling_pre_trigger_buffer_size = -1;
    c.quality = 80;
    c.framerate = 20;
    c.streaming_framerate = 1;
    return c;
}

kestrum::protocol::CamConfig startup_camera() { return camera_config(1024, 768); }

std::optional<kestrum::protocol::CamConfig> warmup_camera(config::CameraMode mode) {
    if (mode == config::CameraMode::Fusion) {
        auto c = camera_config(1640, 1232);
        c.framerate = 10;
        return c;
    }
    if (mode == config::CameraMode::RawFusion) {
        auto c = camera_config(640, 480);
        c.raw_shutter_speed_max = 1.0;
        c.ev = -5;
        c.ringbuffer_pretime_ms = 100;
        c.ringbuffer_posttime_ms = 200;
        c.raw_x_offset = 128;
        c.raw_live_preview_write_interval_ms = 500;
        c.quality = 0;
        c.framerate = 180;
        c.streaming_framerate = 0;
        c.raw_camera_mode = 7;
        c.fusion_camera_mode = true;
        return c;
    }
    return std::nullopt;
}

struct Driver {
    const MevoSettings& settings;
    Reporter& reporter;
    ThreadState& thread;
    BinaryClient& client;
    ShotReporter& shots;
    ShotDetectionMode current_mode;
    std::optional<ShotDetectionMode> deferred_mode;

    void queue_mode(const kestrum::AvrSettings& s) {
        client.enqueue(QueuedOp::Reconfigure{s});
        client.enqueue(QueuedOp::Arm{});
        shots.connected();
        shots.ready(false);
    }

    // A mode asked for on the bus. It is compared with the mode the device is heading for
    // (a pending deferred one, else the current one).
    void request(ShotDetectionMode m) {
        thread.requested_mode = m;
        const ShotDetectionMode target = deferred_mode.value_or(current_mode);
        if (m == target) return;
        if (m == current_mode) {
            // Back to where the device is: nothing left to change.
            log::info(log_target, "deferred mode change to {} dropped (back to {})", config::debug_name(*deferred_mode),
                      config::debug_name(m));
            deferred_mode.reset();
            return;
        }
        if (client.armed()) {
            log::info(log_target, "mode change: {} -> {} wire={}", config::debug_name(current_mode), config::debug_name(m),
                      kestrum::wire_name(device_mode(m)));
            current_mode = m;
            deferred_mode.reset();
            queue_mode(kestrum::AvrSettings::mode_only(device_mode(m)));
        } else {
            log::info(log_target, "deferred mode change to {} (operation in progress)", config::debug_name(m));
            deferred_mode = m;
        }
    }

    void apply_deferred() {
        if (!deferred_mode) return;
        const ShotDetectionMode d = *std::exchange(deferred_mode, std::nullopt);
        kestrum::AvrSettings s;
        if (d != current_mode) {
            log::info(log_target, "applying deferred mode change to {} wire={}", config::debug_name(d),
                      kestrum::wire_name(device_mode(d)));
            s = kestrum::AvrSettings::mode_only(device_mode(d));
        } else {
            log::info(log_target, "applying deferred settings reconfig");
            s = settings.device.to_avr_settings(device_mode(d));
        }
        current_mode = d;
        queue_mode(s);
    }
};

}  // namespace

void follow_mode(ThreadState& thread, const message::WrenfoldMessage& message) {
    if (const auto* set = std::get_if<message::SetDetectionMode>(&message.event); set && set->mode) {
        thread.requested_mode = *set->mode;
    }
}

tl::expected<void, ConnError> connect_and_run(const net::SocketAddr& address, const MevoSettings& settings,
                                              const MevoTimings& timings, Reporter& reporter,
                                              bus::BusReceiver& receiver, ThreadState& thread) {
    const std::string& id = reporter.sender().actor_id();
    log::info(log_target, "connecting to {}...", address.to_string());
    auto connected = connect_link(address, timings.client.connect, timings.client.write, receiver,
                                  [&](const message::WrenfoldMessage& m) { follow_mode(thread, m); });
    if (!connected) return tl::unexpected(connected.error());
    if (!*connected) return {};
    thread.ever_connected = true;

    BinaryClient client(std::move(**connected), timings.client, Clock::now());
    kestrum::BinaryConnection* conn = &client.connection();
    conn->on_send = [id](const kestrum::protocol::Command& c, kestrum::BusAddr dest) {
        if (!log::enabled(log::Level::Debug, log_target)) return;
        log::debug(log_target, "{} send >> {} {} [{}]", id, kestrum::debug_name(dest), c.debug(), c.debug_hex(dest));
    };
    conn->on_recv = [id](const kestrum::Envelope& e) {
        if (!log::enabled(log::Level::Debug, log_target)) return;
        // The network settings carry the Wi-Fi password: a mask stands in for both forms.
        const bool secret = e.type_id == kestrum::kNetConfigType;
        const std::string mask(kestrum::protocol::kSecretMask);
        log::debug(log_target, "{} recv << 0x{:02X} {} | {}", id, e.type_id,
                   secret ? mask : kestrum::debug::hex(e.payload.data(), e.payload.size()),
                   secret ? mask : e.message.debug());
    };
    conn->splitter.on_overflow = [&reporter](std::size_t dropped) {
        reporter.warn("device sent {} bytes without an end marker; dropped, resyncing", dropped);
    };

    client.set_keepalive_interval(timings.client.keepalive_interval);
    client.on_swallowed_shot_text = [&reporter](std::string_view marker, std::string_view operation) {
        reporter.warn("\"{}\" from the device during the {} was not acted on; a shot may be lost", marker, operation);
    };

    for (const auto& w : settings.device.warnings()) log::warn(log_target, "{}", w);
    const ShotDetectionMode start_mode = thread.requested_mode;
    client.enqueue(QueuedOp::Handshake{});
    client.enqueue(QueuedOp::Reconfigure{settings.device.to_avr_settings(device_mode(start_mode))});
    client.enqueue(QueuedOp::CameraConfig{startup_camera()});
    client.enqueue(QueuedOp::Arm{});

    ShotReporter shots(reporter, thread.device_name, settings.use_estimated);
    Driver driver{settings, reporter, thread, client, shots, start_mode, std::nullopt};
    auto pending_camera = warmup_camera(settings.camera_mode);
    const auto session_start = Clock::now();
    auto last_event = session_start;

    for (;;) {
        // 1. The bus first: mode changes take effect before the next device message.
        const bool running = drain_bus(receiver, [&](const message::WrenfoldMessage& m) {
            if (const auto* set = std::get_if<message::SetDetectionMode>(&m.event); set && set->mode) {
                driver.request(*set->mode);
            }
        });
        if (!running) return {};

        // 2. The camera warm-up.
        if (pending_camera && !shots.shot_current() && Clock::now() - session_start >= timings.warmup) {
            log::info(log_target, "camera warmup complete -- applying {} config",
                      settings.camera_mode == config::CameraMode::Fusion ? "fusion" : "raw_fusion");
            client.enqueue(QueuedOp::CameraConfig{*pending_camera});
            client.enqueue(QueuedOp::Arm{});
            shots.connected();
            shots.ready(false);
            pending_camera.reset();
        }

        // 3. The device, until it has nothing more.
        for (;;) {
            auto polled = client.poll(Clock::now());
            if (!polled) {
                const ConnError& e = polled.error();
                if (e.code == kestrum::Code::Wire) {
                    reporter.warn("Could not process message error={}", e.debug());
                    reporter.alert(orvane::message::Severity::Warn, "Could not process message: {}", e.debug());
                    continue;
                }
                if (e.code == kestrum::Code::Timeout) reporter.warn("operation timeout: {}", e.text());
                if (e.code == kestrum::Code::Disconnected) reporter.info("device disconnected");
                return tl::unexpected(e);
            }
            if (!*polled) break;
            const BinaryEvent& event = **polled;
            last_event = Clock::now();
            if (log::enabled(log::Level::Debug, log_target)) reporter.debug("poll -> {}", event.debug());
            if (event.is<BinaryEvent::Disarmed>()) {
                reporter.info("device disarmed (preparing for reconfigure)");
            } else if (event.is<BinaryEvent::Configured>()) {
                reporter.info("device configured (mode={})", kestrum::wire_name(device_mode(driver.current_mode)));
            } else if (event.is<BinaryEvent::Armed>()) {
                reporter.info("armed -- mode={} -- waiting for shots", kestrum::wire_name(device_mode(driver.current_mode)));
                shots.connected();
                shots.ready(true);
                driver.apply_deferred();
            } else {
                shots.on_event(event);
                if (event.is<BinaryEvent::ShotComplete>()) driver.apply_deferred();
            }
        }

        // 4. Staleness.
        const auto stale_at = last_event + timings.stale;
        if (Clock::now() >= stale_at) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.stale).count();
            log::warn(log_target, "no events for {}s, assuming disconnected", seconds);
            return tl::unexpected(ConnError::silent(seconds));
        }

        // 5. Wait for the device, the bus or the next thing due.
        auto deadline = stale_at;
        if (const auto d = client.next_deadline(); d && *d < deadline) deadline = *d;
        if (pending_camera && session_start + timings.warmup < deadline) deadline = session_start + timings.warmup;
        if (client.has_buffered_frames()) continue;
        Watch watch{client.wake_fd(), POLLIN, 0};
        wait_for_work(receiver, std::span<Watch>(&watch, 1), deadline);
    }
}

}  // namespace wrenfold::actors::mevo
