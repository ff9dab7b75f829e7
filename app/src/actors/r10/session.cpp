// One session with the R10: the bus and the session client, turn by turn.

#include <poll.h>

#include <algorithm>

#include "app/src/actors/r10/run.hpp"
#include "app/src/actors/r10/texts.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/shot_id.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "json/src/lossy.hpp"

namespace wrenfold::actors::r10 {
namespace {

using Clock = std::chrono::steady_clock;
using orvane::units::Velocity;
namespace pc = palvory::client;
namespace ce = palvory::client::client_event;
using palvory::proto::DeviceState;

// The longest sleep while the handshake's deadline runs (the client's clock may be injected)
// and for a link without a wake descriptor.
constexpr auto handshake_pause = std::chrono::milliseconds(100);
constexpr auto blind_pause = std::chrono::milliseconds(5);

std::string_view state_word(DeviceState s) {
    switch (s) {
        case DeviceState::Waiting: return "waiting";
        case DeviceState::Recording: return "recording";
        case DeviceState::Processing: return "processing";
        default: return {};
    }
}

class Session {
public:
    Session(std::optional<float> tee_range, Reporter& reporter, std::string address, pc::Client client)
        : tee_range_(tee_range),
          reporter_(reporter),
          address_(std::move(address)),
          device_(reporter.sender(), log_target, address_),
          client_(std::move(client)) {}

    std::optional<std::string> loop(bus::BusReceiver& receiver) {
        std::uint32_t idle = 0;
        for (;;) {
            if (!drain_bus(receiver, [&](const message::WrenfoldMessage& m) { on_bus(m); })) return std::nullopt;
            auto polled = client_.poll();
            if (!polled) {
                const auto& e = polled.error();
                if (e.code == palvory::error::Code::Transport) {
                    reporter_.info(text::transport_error, wrenfold::text::escape_for_log(e.detail));
                    return e.text();
                }
                if (e.ends_session()) return e.text();
                reporter_.warn(text::protocol_error, wrenfold::text::escape_for_log(e.text()));
                reporter_.alert(orvane::message::Severity::Warn, text::protocol_alert, e.text());
                continue;
            }
            if (!*polled) {
                if (++idle >= 3 && client_.settled()) pause(receiver);
                continue;
            }
            idle = 0;
            on_event(**polled);
        }
    }

private:
    // Sleeps until the link or the bus has something, or the handshake's deadline comes.
    void pause(bus::BusReceiver& receiver) {
        Watch watch{client_.transport().wake_fd(), POLLIN, 0};
        std::optional<Clock::time_point> deadline;
        if (watch.fd < 0) deadline = Clock::now() + blind_pause;
        else if (client_.deadline()) deadline = Clock::now() + handshake_pause;
        wait_for_work(receiver, std::span<Watch>(&watch, 1), deadline);
    }

    void on_bus(const message::WrenfoldMessage& m) {
        const auto* set = std::get_if<message::SetDetectionMode>(&m.event);
        if (set && set->mode) reporter_.debug(text::mode_ignored, config::debug_name(*set->mode));
    }

    void telemetry(std::optional<std::string> manufacturer = {}, std::optional<std::string> model = {}) {
        message::DeviceTelemetry t;
        t.manufacturer = std::move(manufacturer);
        t.model = std::move(model);
        t.telemetry = telemetry_;
        device_.send(std::move(t));
    }

    void on_event(const pc::ClientEvent& event) {
        std::visit([&](const auto& e) { on(e); }, event);
    }

    void on(const ce::Registered& e) { reporter_.info(text::registered, e.handle); }

    void on(const ce::HandshakeComplete&) {
        reporter_.info(text::handshake_complete);
        reporter_.status(event::ActorStatus::Connected,
                         {{"device_info", device_info_text(address_)}, {"shot_count", std::to_string(shot_count_)}});
        telemetry_["ready"] = "false";
        telemetry_["tilt"] = "ok";
        telemetry_["roll"] = "ok";
        telemetry("Garmin", "R10");
    }

    void on(const ce::Armed&) {
        reporter_.info(text::armed);
        telemetry_["ready"] = "true";
        telemetry_["device_state"] = "waiting";
        telemetry_["tilt"] = "ok";
        telemetry_["roll"] = "ok";
        telemetry();
    }

    void on(const ce::StateChanged& e) {
        reporter_.debug(text::device_state, palvory::proto::to_string(e.state));
        const auto word = state_word(e.state);
        if (word.empty()) return;
        telemetry_["device_state"] = std::string(word);
        telemetry();
    }

    void on(const ce::DeviceError& e) {
        const std::string error = device_error_text(e);
        reporter_.warn(text::device_error, error);
        if (e.tilt) {
            telemetry_["tilt"] = one_decimal(e.tilt->pitch);
            telemetry_["roll"] = one_decimal(e.tilt->roll);
        }
        reporter_.alert(e.severity == 0 ? orvane::message::Severity::Warn : orvane::message::Severity::Error,
                        text::device_error, error);
        telemetry();
    }

    void on(const ce::WakeUpResult&) {
        if (!tee_range_) return;
        palvory::proto::launch_monitor::ShotConfigRequest request;
        request.tee_range = *tee_range_;
        if (auto sent = client_.send_shot_config(request); !sent)
            reporter_.warn(text::tee_send_failed, wrenfold::text::escape_for_log(sent.error().text()));
        else
            reporter_.debug(text::tee_sent, one_decimal(*tee_range_));
    }

    void on(const ce::ShotConfigResult& e) {
        if (e.success) reporter_.info(text::tee_accepted, one_decimal(tee_range_.value_or(0.0f)));
        else reporter_.warn(text::tee_rejected);
    }

    void on(const ce::SubscribeResult&) {}

    void on(const ce::Shot& s) {
        const auto& report = s.report;
        const message::ShotKey key{shots::new_shot_id(), ++shot_count_};
        reporter_.info(text::shot, key.shot_number, report.shot_id);
        reporter_.status(event::ActorStatus::Connected, {{"shot_count", std::to_string(shot_count_)}});
        std::vector<message::WrenfoldEvent> events;
        events.push_back(message::ShotTrigger{key});
        if (const auto& b = report.ball) {
            const std::int32_t back = whole_rpm(b->backspin);
            const std::int32_t side = whole_rpm(b->sidespin);
            reporter_.info(text::ball, one_decimal(b->ball_speed * mph_per_mps), one_decimal(b->launch_angle),
                           one_decimal(b->launch_direction), back, side);
            orvane::types::BallFlight flight;
            flight.launch_speed = Velocity::Mps(b->ball_speed);
            flight.launch_elevation = b->launch_angle;
            flight.launch_azimuth = b->launch_direction;
            flight.backspin_rpm = back;
            flight.sidespin_rpm = side;
            events.push_back(message::BallFlight{key, std::move(flight)});
        }
        if (const auto& c = report.club) {
            reporter_.info(text::club, one_decimal(c->club_head_speed * mph_per_mps), one_decimal(c->club_angle_face),
                           one_decimal(c->club_angle_path), one_decimal(c->attack_angle));
            orvane::types::ClubData data;
            data.club_speed = Velocity::Mps(c->club_head_speed);
            data.path = c->club_angle_path;
            data.face_angle = c->club_angle_face;
            data.attack_angle = c->attack_angle;
            events.push_back(message::ClubPath{key, std::move(data)});
        }
        events.push_back(message::ShotFinished{key});
        telemetry_["ready"] = "false";
        message::DeviceTelemetry t;
        t.telemetry = telemetry_;
        events.push_back(std::move(t));
        device_.send_burst(std::move(events));
    }

    std::optional<float> tee_range_;
    Reporter& reporter_;
    std::string address_;
    Reporter device_;  // stamps the device name; sends no alerts and logs nothing
    pc::Client client_;
    message::Telemetry telemetry_;
    std::uint32_t shot_count_ = 0;
};

}  // namespace

std::optional<std::string> connect_and_run(std::optional<float> tee_range, const Connector& connector,
                                           const R10Timings& timings, Reporter& reporter,
                                           bus::BusReceiver& receiver, ThreadState& thread) {
    reporter.info(text::searching);
    // The search waits on the bus, so a shutdown ends it at once.
    const WaitUntil wait_until = [&receiver](Clock::time_point deadline) {
        for (;;) {
            if (!drain_bus(receiver, [](const message::WrenfoldMessage&) {})) return false;
            if (Clock::now() >= deadline) return true;
            sleep_until(receiver, deadline);
        }
    };
    auto link = connector(wait_until);
    if (!link) {
        if (receiver.is_shutdown()) return std::nullopt;
        return link.error().text();
    }
    thread.connected_once = true;
    // The address reaches the bus as valid UTF-8 and the log escaped.
    std::string address = json::lossy_utf8(link->address);
    reporter.info(text::connected, wrenfold::text::escape_for_log(address), reported_mtu);
    thread.device_name = address;

    auto client = pc::Client::make(std::move(link->transport), 20, timings.client);
    if (!client) return client.error().text();
    if (auto started = client->start(); !started) return started.error().text();
    Session session(tee_range, reporter, std::move(address), std::move(*client));
    return session.loop(receiver);
}

}  // namespace wrenfold::actors::r10
