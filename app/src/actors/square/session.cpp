// One session with the device: the bus and the session client, turn by turn.

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "app/src/runtime/shot_id.hpp"
#include "app/src/actors/square/clubs.hpp"
#include "app/src/actors/square/run.hpp"
#include "app/src/actors/square/texts.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "app/src/runtime/logging.hpp"
#include "quindle/src/client.hpp"
#include "json/src/overloaded.hpp"

namespace wrenfold::actors::square {
namespace {

using Clock = std::chrono::steady_clock;
using orvane::units::Distance;
using orvane::units::Velocity;
namespace qc = quindle::client;
namespace qp = quindle::protocol;

constexpr double mph_per_mps = 2.23694;

using json::Overloaded;

std::string_view device_state_word(qp::DeviceState::Kind k) {
    switch (k) {
        case qp::DeviceState::Kind::Detect: return "waiting";
        case qp::DeviceState::Kind::Ready: return "ready";
        case qp::DeviceState::Kind::Shot: return "recording";
        case qp::DeviceState::Kind::Done: return "processing";
        default: return {};
    }
}

class Session {
public:
    Session(const SquareSettings& settings, const SquareTimings& timings, Reporter& reporter, ThreadState& thread,
            DeviceLink link)
        : settings_(settings),
          timings_(timings),
          reporter_(reporter),
          thread_(thread),
          name_(std::move(link.name)),
          address_(std::move(link.address)),
          client_(std::move(link.transport), {}, timings.client) {
        client_.set_impact_calibration(settings.calibration);
    }

    std::optional<quindle::error::Error> loop(bus::BusReceiver& receiver) {
        std::uint32_t idle = 0;
        for (;;) {
            const auto polled = receiver.poll();
            if (polled.is_shutdown()) {
                (void)client_.send(qp::Command::detect(false, true));  // disarm; a failure changes nothing
                return std::nullopt;
            }
            if (const auto* m = polled.message()) {
                on_bus(*m);
                continue;
            }
            auto result = client_.poll();
            if (!result) {
                if (auto ended = on_error(result.error())) return ended;
                continue;
            }
            if (!*result) {
                if (++idle >= 3) pause(receiver);
                continue;
            }
            idle = 0;
            if (auto ended = on_event(**result)) return ended;
        }
    }

private:
    // Sleeps until the bus or the link has something, or the client's next heartbeat or
    // silence check is due.
    void pause(bus::BusReceiver& receiver) {
        const int link_fd = client_.transport().wake_fd();
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timings_.idle_pause);
        if (link_fd >= 0) {
            const auto due = client_.next_due();
            const auto now = Clock::now();
            timeout = due <= now ? std::chrono::milliseconds(0)
                                 : std::min(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                                            std::chrono::milliseconds(1000));
        }
        pollfd fds[2] = {{receiver.wake_fd(), POLLIN, 0}, {link_fd, POLLIN, 0}};
        ::poll(fds, link_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    }

    void publish(message::WrenfoldEvent e) const { reporter_.sender().send(message::WrenfoldMessage(std::move(e))); }
    void publish_device(message::WrenfoldEvent e) const {
        reporter_.sender().send(message::WrenfoldMessage(std::move(e)).with_device(name_));
    }
    void publish_telemetry() const {
        message::DeviceTelemetry t;
        t.telemetry = telemetry_;
        publish_device(std::move(t));
    }
    void status_connected(message::Telemetry t) const {
        publish(message::ActorStatus{event::ActorStatus::Connected, std::move(t)});
    }

    void on_bus(const message::WrenfoldMessage& m) {
        if (const auto* mode = std::get_if<message::SetDetectionMode>(&m.event)) {
            if (mode->mode) reporter_.debug(text::mode_ignored, config::debug_name(*mode->mode));
            return;
        }
        const auto* club = std::get_if<message::ClubInfo>(&m.event);
        if (!club || club->club_info.club == thread_.current_club) return;
        const auto wanted = club->club_info.club;
        reporter_.info(text::club_change, quindle::club::text(device_club(wanted)));
        // The current club changes only when the device took it, so the next club_info for
        // it tries again, and the zero-spin filter follows the device's real club.
        if (auto selected = client_.select_club(device_club(wanted)); !selected) {
            reporter_.warn(text::club_select_failed, wrenfold::text::escape_for_log(selected.error().detail));
            return;
        }
        thread_.current_club = wanted;
    }

    std::optional<quindle::error::Error> on_error(const quindle::error::Error& e) {
        switch (e.code) {
            case quindle::error::Code::Disconnected: reporter_.info(text::link_closed); return e;
            case quindle::error::Code::Transport:
                reporter_.info(text::transport_error, wrenfold::text::escape_for_log(e.detail));
                return e;
            default:
                reporter_.warn(text::protocol_error, wrenfold::text::escape_for_log(e.text()));
                reporter_.alert(orvane::message::Severity::Warn, text::protocol_alert, e.text());
                return std::nullopt;
        }
    }

    std::optional<quindle::error::Error> on_event(const qc::Event& event) {
        return std::visit(
            Overloaded{
                [&](const qc::event::DeviceInfo& i) { return on_device_info(i); },
                [&](const qc::event::DeviceState& s) -> std::optional<quindle::error::Error> {
                    on_state(s.state);
                    return std::nullopt;
                },
                [&](const qc::event::Battery& b) -> std::optional<quindle::error::Error> {
                    reporter_.debug(text::battery, b.percent, qp::debug(b.charging));
                    telemetry_["battery_pct"] = std::to_string(b.percent);
                    publish_telemetry();
                    return std::nullopt;
                },
                [&](const qc::event::Shot& s) -> std::optional<quindle::error::Error> {
                    on_shot(s);
                    return std::nullopt;
                },
                [](const auto&) -> std::optional<quindle::error::Error> { return std::nullopt; },
            },
            event);
    }

    std::optional<quindle::error::Error> on_device_info(const qc::event::DeviceInfo& i) {
        reporter_.info(text::device_info, wrenfold::text::escape_for_log(i.model),
                       wrenfold::text::escape_for_log(i.firmware.lm), wrenfold::text::escape_for_log(i.firmware.mmi),
                       wrenfold::text::escape_for_log(i.hardware), wrenfold::text::escape_for_log(i.id));
        status_connected({{"device_info", device_info_text(i.model, name_, address_)},
                          {"ble_address", address_},
                          {"shot_count", std::to_string(shot_count_)}});
        telemetry_["ready"] = "false";
        message::DeviceTelemetry t;
        t.manufacturer = "Invant";
        if (!i.model.empty()) t.model = i.model;
        t.firmware = i.firmware.lm;
        t.telemetry = telemetry_;
        publish_device(std::move(t));
        const auto club = device_club(thread_.current_club);
        if (auto armed = client_.arm(club, settings_.advanced_spin); !armed) return armed.error();
        reporter_.info(text::armed, quindle::club::text(club));
        return std::nullopt;
    }

    void on_state(const qp::DeviceState& s) {
        reporter_.debug(text::device_state, s.debug());
        telemetry_["ready"] = s.kind == qp::DeviceState::Kind::Ready ? "true" : "false";
        if (const auto word = device_state_word(s.kind); !word.empty()) telemetry_["device_state"] = std::string(word);
        publish_telemetry();
    }

    void on_shot(const qc::event::Shot& s) {
        const auto& ball = s.ball;
        if (settings_.discard_non_putting_zero_spin && thread_.current_club != game_state::Club::Putter &&
            ball.spin_rpm == 0 && ball.back_spin_rpm == 0 && ball.side_spin_rpm == 0) {
            const double mph = ball.speed_mps * mph_per_mps;
            reporter_.warn(text::discarded, mph);
            reporter_.alert(orvane::message::Severity::Warn, text::zero_spin_alert, mph);
            ++discards_;
            telemetry_["zero_spin_discards"] = std::to_string(discards_);
            publish_telemetry();
            return;
        }

        const message::ShotKey key{shots::new_shot_id(), ++shot_count_};
        reporter_.info(text::shot, key.shot_number);
        status_connected({{"shot_count", std::to_string(key.shot_number)}});
        publish_device(message::ShotTrigger{key});

        const int side = -static_cast<int>(ball.side_spin_rpm);
        reporter_.info(text::ball, ball.speed_mps * mph_per_mps, ball.vla_deg, ball.hla_deg, ball.back_spin_rpm, side);
        orvane::types::BallFlight flight;
        flight.launch_speed = Velocity::Mps(ball.speed_mps);
        flight.launch_elevation = ball.vla_deg;
        flight.launch_azimuth = ball.hla_deg;
        flight.backspin_rpm = ball.back_spin_rpm;
        flight.sidespin_rpm = side;
        publish_device(message::BallFlight{key, std::move(flight)});

        if (!s.club) {
            reporter_.debug(text::no_club);
        } else {
            const auto& c = *s.club;
            reporter_.info(text::club, c.club_speed_mps.value_or(0) * mph_per_mps, c.face_angle_deg.value_or(0),
                           c.path_deg.value_or(0), c.attack_angle_deg.value_or(0), c.smash_factor.value_or(0));
            orvane::types::ClubData data;
            if (c.club_speed_mps) data.club_speed = Velocity::Mps(*c.club_speed_mps);
            data.path = c.path_deg;
            data.attack_angle = c.attack_angle_deg;
            data.face_angle = c.face_angle_deg;
            data.dynamic_loft = c.dynamic_loft_deg;
            data.smash_factor = c.smash_factor;
            publish_device(message::ClubPath{key, std::move(data)});

            if (c.impact_horizontal_mm || c.impact_vertical_mm) {
                orvane::types::FaceImpact impact;
                if (c.impact_horizontal_mm) impact.lateral = Distance::Millimeters(-*c.impact_horizontal_mm);
                if (c.impact_vertical_mm) impact.vertical = Distance::Millimeters(*c.impact_vertical_mm);
                reporter_.info(text::impact, one_decimal(impact.lateral ? impact.lateral->value : NAN),
                               one_decimal(impact.vertical ? impact.vertical->value : NAN));
                publish_device(message::FaceImpact{key, std::move(impact)});
            }
        }
        publish_device(message::ShotFinished{key});
    }

    const SquareSettings& settings_;
    const SquareTimings& timings_;
    Reporter& reporter_;
    ThreadState& thread_;
    std::string name_;
    std::string address_;
    qc::Client client_;
    message::Telemetry telemetry_;
    std::uint32_t shot_count_ = 0;
    std::uint32_t discards_ = 0;
};

}  // namespace

std::optional<quindle::error::Error> connect_and_run(const std::optional<std::string>& address,
                                                     const SquareSettings& settings, const Connector& connector,
                                                     const SquareTimings& timings, Reporter& reporter,
                                                     bus::BusReceiver& receiver, ThreadState& thread) {
    reporter.info(text::searching);
    auto link = connector(address, [&receiver] { return receiver.is_shutdown(); });
    if (!link) {
        if (receiver.is_shutdown()) return std::nullopt;
        return link.error();
    }
    thread.connected_once = true;
    reporter.info(text::connected, wrenfold::text::escape_for_log(link->name),
                  wrenfold::text::escape_for_log(link->address));
    thread.device_name = link->name;
    Session session(settings, timings, reporter, thread, std::move(*link));
    return session.loop(receiver);
}

}  // namespace wrenfold::actors::square
