// One session with the device: the bus and the session client, turn by turn.

#include "app/src/actors/square/session.hpp"

#include <poll.h>

#include <cmath>
#include <optional>
#include <utility>

#include "app/src/actors/square/texts.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "json/src/overloaded.hpp"
#include "quindle/src/client.hpp"
#include "quindle/src/text.hpp"

namespace wrenfold::actors::square {
namespace {

using Clock = std::chrono::steady_clock;
using orvane::units::Distance;
using orvane::units::Velocity;
using Failure = std::optional<quindle::error::Error>;
namespace qc = quindle::client;
namespace qp = quindle::protocol;

std::string_view device_state_word(qp::DeviceState::Kind k) {
    switch (k) {
        case qp::DeviceState::Kind::Detect: return "waiting";
        case qp::DeviceState::Kind::Ready: return "ready";
        case qp::DeviceState::Kind::Shot: return "recording";
        case qp::DeviceState::Kind::Done: return "processing";
        default: return {};
    }
}

class Session final : public LeftLink {
public:
    Session(SquareSettings settings, const SquareTimings& timings, DeviceSession& session, Carried& carried,
            DeviceLink link)
        : settings_(std::move(settings)),
          session_(session),
          reporter_(session.reporter()),
          current_club_(carried.club),
          taken_ball_(carried.ball),
          name_(std::move(link.name)),
          address_(std::move(link.address)),
          client_(std::move(link.transport), {}, timings.client),
          wake_fd_(client_.transport().wake_fd()) {
        client_.set_impact_calibration(settings_.calibration);
        if (taken_ball_ && taken_ball_->first == address_) client_.remember_ball(taken_ball_->second);
    }

    // Settings saved while the session runs; false when they name another device.
    bool take(const SquareSettings& next) {
        if (next.address != settings_.address) return false;
        if (next.calibration != settings_.calibration) client_.set_impact_calibration(next.calibration);
        settings_ = next;
        return true;
    }

    // Serves the device and the bus until the session ends, then reads what the device sent
    // before that; the failure, if it ended on one.
    Failure run() {
        session_.on_bus([this](const message::WrenfoldMessage& m) { on_bus(m); });
        auto failed = loop();
        finish();
        if (!failed) (void)client_.send(qp::Command::detect(false, true));  // disarm; a failure changes nothing
        return failed;
    }

    // The device answered the session's first reads: until then the client reads nothing of the
    // link, and an unarmed device has sent no shot.
    bool informed() const { return informed_; }

    // The link a failed session leaves: what the device sends while it is let go is read as at
    // the session's end.
    void release(const AnswerWait& wait) override { client_.transport().release(wait); }
    int wake_fd() const override { return wake_fd_; }
    void catch_up() override { client_.transport().catch_up(); }
    bool read() override {
        const auto until = Clock::now() + kLeftToReadFor;
        for (std::size_t n = 0; n < kLeftToRead && Clock::now() < until; ++n) {
            auto result = client_.poll();
            if (!result) return false;
            if (!*result) {
                if (client_.exhausted()) return true;
                continue;
            }
            (void)on_event(**result);
            follow_shot();
        }
        return true;
    }

private:
    Failure loop() {
        for (;;) {
            if (!session_.drain()) return std::nullopt;
            select_club();
            auto result = client_.poll();
            follow_shot();
            if (!result) {
                // A call given up for the stop or a restart: the next pass ends the session.
                if (session_.ending()) continue;
                if (auto ended = on_error(result.error())) return ended;
            } else if (*result) {
                if (auto ended = on_event(**result)) return ended;
            } else {
                idle();
            }
        }
    }

    // A swing the device began (by its states) and a ball waiting for its club report are a shot
    // under way: a restart waits for it, and a session that ends first names it.
    void follow_shot() { session_.shot_under_way(client_.swing_begun() || client_.shot_pending()); }

    // What the device sent before the session ended, read without writing to it: a ball whose
    // club report can no longer come reaches the bus alone.
    void finish() {
        client_.finish();
        // Ended by a stop, a removal or a save: what the device sent until then is read too.
        if (session_.ending()) catch_up();
        (void)read();
    }

    // Sleeps until the bus or the link has something, or the client's next heartbeat or
    // silence check is due.
    void idle() {
        Watch watch{client_.transport().wake_fd(), POLLIN, 0};
        session_.wait(std::span<Watch>(&watch, 1), client_.next_due());
    }

    void publish_telemetry() const {
        message::DeviceTelemetry t;
        t.telemetry = telemetry_;
        session_.send_device(std::move(t));
    }

    void on_bus(const message::WrenfoldMessage& m) {
        if (const auto* mode = std::get_if<message::SetDetectionMode>(&m.event)) {
            if (mode->mode) reporter_.debug(text::mode_ignored, config::debug_name(*mode->mode));
            return;
        }
        // Only the latest club of a pass goes to the device, once the bus is read: a flood of
        // club changes costs one write per pass, each waiting for the device's answer.
        if (const auto* club = std::get_if<message::ClubInfo>(&m.event)) wanted_club_ = club->club_info.club;
    }

    void select_club() {
        const auto wanted = std::exchange(wanted_club_, std::nullopt);
        if (!wanted || *wanted == current_club_) return;
        reporter_.info(text::club_change, quindle::club::text(*wanted));
        // The current club changes only when the device took it, so the next club_info for
        // it tries again, and the zero-spin filter follows the device's real club.
        if (auto selected = client_.select_club(*wanted); !selected) {
            if (!session_.ending())
                reporter_.warn(text::club_select_failed, wrenfold::text::escape_for_log(selected.error().detail));
            return;
        }
        current_club_ = *wanted;
    }

    Failure on_error(const quindle::error::Error& e) {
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

    Failure on_event(const qc::Event& event) {
        return std::visit(json::Overloaded{
                              [&](const qc::event::DeviceInfo& i) { return on_device_info(i); },
                              [&](const qc::event::DeviceState& s) -> Failure {
                                  on_state(s.state);
                                  return std::nullopt;
                              },
                              [&](const qc::event::Battery& b) -> Failure {
                                  reporter_.debug(text::battery, b.percent, qp::debug(b.charging));
                                  telemetry_["battery_pct"] = std::to_string(b.percent);
                                  publish_telemetry();
                                  return std::nullopt;
                              },
                              [&](const qc::event::Shot& s) -> Failure {
                                  on_shot(s);
                                  return std::nullopt;
                              },
                              [](const auto&) -> Failure { return std::nullopt; },
                          },
                          event);
    }

    Failure on_device_info(const qc::event::DeviceInfo& i) {
        informed_ = true;
        reporter_.info(text::device_info, wrenfold::text::escape_for_log(i.model),
                       wrenfold::text::escape_for_log(i.firmware.lm), wrenfold::text::escape_for_log(i.firmware.mmi),
                       wrenfold::text::escape_for_log(i.hardware), wrenfold::text::escape_for_log(i.id));
        reporter_.status(event::ActorStatus::Connected, {{"device_info", device_info_text(i.model, name_, address_)},
                                                         {"ble_address", address_},
                                                         {"shot_count", std::to_string(session_.shot_count())}});
        telemetry_["ready"] = "false";
        message::DeviceTelemetry t;
        t.manufacturer = "Invant";
        if (!i.model.empty()) t.model = i.model;
        t.firmware = i.firmware.lm;
        t.telemetry = telemetry_;
        session_.send_device(std::move(t));
        const auto club = current_club_;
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
        taken_ball_ = std::pair{address_, ball};
        if (settings_.discard_non_putting_zero_spin && current_club_ != game_state::Club::Putter &&
            ball.spin_rpm == 0 && ball.back_spin_rpm == 0 && ball.side_spin_rpm == 0) {
            const double mph = ball.speed_mps * mph_per_mps;
            reporter_.warn(text::discarded, mph);
            reporter_.alert(orvane::message::Severity::Warn, text::zero_spin_alert, mph);
            ++discards_;
            telemetry_["zero_spin_discards"] = std::to_string(discards_);
            publish_telemetry();
            return;
        }

        const message::ShotKey key = session_.next_shot();
        reporter_.info(text::shot, key.shot_number);
        if (!session_.letting_go())
            reporter_.status(event::ActorStatus::Connected, {{"shot_count", std::to_string(key.shot_number)}});

        std::vector<message::WrenfoldEvent> parts;
        const int side = -static_cast<int>(ball.side_spin_rpm);
        reporter_.info(text::ball, ball.speed_mps * mph_per_mps, ball.vla_deg, ball.hla_deg, ball.back_spin_rpm, side);
        orvane::types::BallFlight flight;
        flight.launch_speed = Velocity::Mps(ball.speed_mps);
        flight.launch_elevation = ball.vla_deg;
        flight.launch_azimuth = ball.hla_deg;
        flight.backspin_rpm = ball.back_spin_rpm;
        flight.sidespin_rpm = side;
        parts.push_back(message::BallFlight{key, std::move(flight)});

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
            parts.push_back(message::ClubPath{key, std::move(data)});

            if (c.impact_horizontal_mm || c.impact_vertical_mm) {
                orvane::types::FaceImpact impact;
                if (c.impact_horizontal_mm) impact.lateral = Distance::Millimeters(-*c.impact_horizontal_mm);
                if (c.impact_vertical_mm) impact.vertical = Distance::Millimeters(*c.impact_vertical_mm);
                reporter_.info(text::impact, one_decimal(impact.lateral ? impact.lateral->value : NAN),
                               one_decimal(impact.vertical ? impact.vertical->value : NAN));
                parts.push_back(message::FaceImpact{key, std::move(impact)});
            }
        }
        session_.publish_shot(key, std::move(parts));
    }

    SquareSettings settings_;
    DeviceSession& session_;
    Reporter& reporter_;
    game_state::Club& current_club_;
    std::optional<std::pair<std::string, quindle::protocol::BallMetrics>>& taken_ball_;
    std::optional<game_state::Club> wanted_club_;  // asked for on the bus since the last pass
    std::string name_;
    std::string address_;
    qc::Client client_;
    int wake_fd_;
    message::Telemetry telemetry_;
    std::uint32_t discards_ = 0;
    bool informed_ = false;  // the device answered the first reads
};

}  // namespace

std::optional<std::string> run_session(Live<SquareSettings>& live, const Connector& connector,
                                       const SquareTimings& timings, Carried& carried, DeviceSession& session) {
    const std::optional<std::string> configured = live.current().address;
    const auto address = usable_address(configured);
    // The search and the connect are for the address; a save of anything else waits for the
    // session, which starts by the settings as they are then.
    session.on_settings([&] {
        const auto next = live.changed();
        return !next || next->address == configured;
    });
    auto& reporter = session.reporter();
    reporter.info(text::searching);
    std::optional<ble::Held> held;
    // A link a failed session left is read until the search claims a device.
    const ble::Claimant claimant{session.sender().actor_id(),
                                 [&held](const ble::Held& h) {
                                     if (!held) held = h;
                                 },
                                 [&session] { session.drop_left(); }};
    // The search and the connect wait on the bus and the settings too, so a stop or a save of
    // another address ends them at once.
    auto link = connector(
        address,
        [&session](int answer, Clock::time_point deadline) {
            return session.wait_until(deadline, Watch{answer, POLLIN, 0});
        },
        claimant);
    if (!link) {
        if (session.ending()) return std::nullopt;
        // Every matching device is taken: not a fault, but a section that has to wait.
        if (held && link.error().code == quindle::error::Code::NotFound) {
            const std::string device = quindle::text::lossy_utf8(held->name.empty() ? held->address : held->name);
            reporter.warn(text::in_use, wrenfold::text::escape_for_log(device, wrenfold::text::kLogNameBytes),
                          wrenfold::text::escape_for_log(held->holder, wrenfold::text::kLogNameBytes));
            reporter.alert(orvane::message::Severity::Warn, text::in_use, device, quindle::text::lossy_utf8(held->holder));
            session.failure_reported();
        }
        return link.error().text();
    }
    reporter.info(text::connected, wrenfold::text::escape_for_log(link->name),
                  wrenfold::text::escape_for_log(link->address));
    session.connected(link->name);
    SquareSettings settings = live.current();
    settings.address = configured;  // another one is the session's to restart for
    auto running = std::make_unique<Session>(std::move(settings), timings, session, carried, std::move(*link));
    session.on_settings([&] {
        const auto next = live.changed();
        return !next || running->take(*next);
    });
    // A failure while it ends is a call given up for the stop or the restart.
    auto failed = running->run();
    if (!failed || session.ending()) return std::nullopt;
    // The device may still be connected and send while it is let go.
    // A save of the address points the section at another device: that ends the reading.
    if (running->informed())
        session.leave(std::move(running), [&live, configured] { return live.current().address == configured; });
    return failed->text();
}

}  // namespace wrenfold::actors::square
