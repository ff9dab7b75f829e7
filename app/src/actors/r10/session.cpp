// One session with the R10: the bus and the session client, turn by turn.

#include "app/src/actors/r10/session.hpp"

#include <poll.h>

#include "app/src/actors/r10/texts.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "json/src/lossy.hpp"

namespace wrenfold::actors::r10 {
namespace {

using Clock = std::chrono::steady_clock;
using orvane::units::Velocity;
namespace pc = palvory::client;
namespace ce = palvory::client::client_event;
using palvory::proto::DeviceState;

std::string_view state_word(DeviceState s) {
    switch (s) {
        case DeviceState::Waiting: return "waiting";
        case DeviceState::Recording: return "recording";
        case DeviceState::Processing: return "processing";
        default: return {};
    }
}

class Session final : public LeftLink {
public:
    Session(std::optional<float> tee_range, DeviceSession& session, std::string address, pc::Client client,
            pc::Clock now)
        : tee_range_(tee_range),
          session_(session),
          reporter_(session.reporter()),
          address_(std::move(address)),
          client_(std::move(client)),
          now_(std::move(now)),
          wake_fd_(client_.transport().wake_fd()) {}

    // A tee distance saved while the session runs.
    void take_tee_range(std::optional<float> tee_range) {
        if (tee_range == tee_range_) return;
        tee_range_ = tee_range;
        tee_due_ = tee_range_.has_value();  // without one the device keeps its own
        send_tee_range();
    }

    // Serves the device and the bus until the session ends, then reads what the device sent
    // before that; the failure's text, if it ended on one.
    std::optional<std::string> run() {
        session_.on_bus([this](const message::WrenfoldMessage& m) { on_bus(m); });
        auto failed = loop();
        finish();
        return failed;
    }

    // The link a failed session leaves: what the device sends while it is let go is read as at
    // the session's end.
    void release(const AnswerWait& wait) override { client_.transport().release(wait); }
    int wake_fd() const override { return wake_fd_; }
    void catch_up() override { client_.transport().catch_up(); }
    bool read() override {
        const auto until = Clock::now() + kLeftToReadFor;
        for (std::size_t n = 0; n < kLeftToRead && Clock::now() < until; ++n) {
            auto polled = client_.poll();
            if (!polled) {
                if (on_error(polled.error())) return false;
                continue;
            }
            if (*polled) on_event(**polled);
            session_.shot_under_way(client_.swing_begun());
            if (!*polled && client_.exhausted()) return true;
        }
        return true;
    }

private:
    std::optional<std::string> loop() {
        for (;;) {
            if (!session_.drain()) return std::nullopt;
            auto polled = client_.poll();
            if (!polled) {
                // A write given up for the stop: the session ends as asked.
                if (session_.ending()) return std::nullopt;
                if (auto ended = on_error(polled.error())) return ended;
                continue;
            }
            if (*polled) on_event(**polled);
            // Recording to the shot: a restart for new settings waits for it.
            session_.shot_under_way(client_.swing_begun());
            if (!*polled && client_.settled()) idle();
        }
    }

    // What the device sent before the session ended, read without writing to it: its shots
    // reach the bus.
    void finish() {
        finishing_ = true;
        client_.finish();
        // Ended by a stop or a removal: what the device sent until then is read too.
        if (session_.ending()) catch_up();
        (void)read();
    }

    // The failure's text when the error ends the session; a protocol error is told, and the
    // session goes on.
    std::optional<std::string> on_error(const palvory::error::Error& e) {
        if (e.code == palvory::error::Code::Transport) {
            if (!finishing_) reporter_.info(text::transport_error, wrenfold::text::escape_for_log(e.detail));
            return e.text();
        }
        if (e.ends_session()) return e.text();
        reporter_.warn(text::protocol_error, wrenfold::text::escape_for_log(e.text()));
        reporter_.alert(orvane::message::Severity::Warn, text::protocol_alert, e.text());
        return std::nullopt;
    }

    // Nothing is held back: sleeps until the link or the bus has something, or the handshake's
    // deadline (by the client's clock) comes.
    void idle() {
        Watch watch{client_.transport().wake_fd(), POLLIN, 0};
        std::optional<Clock::time_point> deadline;
        if (const auto due = client_.deadline()) deadline = Clock::now() + (*due - now_());
        session_.wait(std::span<Watch>(&watch, 1), deadline);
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
        session_.send_device(std::move(t));
    }

    void on_event(const pc::ClientEvent& event) {
        std::visit([&](const auto& e) { on(e); }, event);
    }

    void on(const ce::Registered& e) { reporter_.info(text::registered, e.handle); }

    void on(const ce::HandshakeComplete&) {
        reporter_.info(text::handshake_complete);
        reporter_.status(event::ActorStatus::Connected, {{"device_info", device_info_text(address_)},
                                                         {"shot_count", std::to_string(session_.shot_count())}});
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

    // The tee distance once the device is awake and takes no shot.
    void send_tee_range() {
        if (finishing_ || !tee_due_ || !awake_ || session_.shot_in_flight()) return;
        tee_due_ = false;
        palvory::proto::launch_monitor::ShotConfigRequest request;
        request.tee_range = *tee_range_;
        if (auto sent = client_.send_shot_config(request); !sent)
            reporter_.warn(text::tee_send_failed, wrenfold::text::escape_for_log(sent.error().text()));
        else
            reporter_.debug(text::tee_sent, one_decimal(*tee_range_));
    }

    void on(const ce::StateChanged& e) {
        reporter_.debug(text::device_state, palvory::proto::to_string(e.state));
        session_.shot_under_way(client_.swing_begun());
        send_tee_range();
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
        awake_ = true;
        tee_due_ = tee_range_.has_value();
        send_tee_range();
    }

    void on(const ce::ShotConfigResult& e) {
        if (e.success) reporter_.info(text::tee_accepted, one_decimal(tee_range_.value_or(0.0f)));
        else reporter_.warn(text::tee_rejected);
    }

    void on(const ce::SubscribeResult&) {}

    void on(const ce::Shot& s) {
        const auto& report = s.report;
        const message::ShotKey key = session_.next_shot();
        reporter_.info(text::shot, key.shot_number, report.shot_id);
        if (!session_.letting_go())
            reporter_.status(event::ActorStatus::Connected, {{"shot_count", std::to_string(key.shot_number)}});
        std::vector<message::WrenfoldEvent> parts;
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
            parts.push_back(message::BallFlight{key, std::move(flight)});
        }
        if (const auto& c = report.club) {
            reporter_.info(text::club, one_decimal(c->club_head_speed * mph_per_mps), one_decimal(c->club_angle_face),
                           one_decimal(c->club_angle_path), one_decimal(c->attack_angle));
            orvane::types::ClubData data;
            data.club_speed = Velocity::Mps(c->club_head_speed);
            data.path = c->club_angle_path;
            data.face_angle = c->club_angle_face;
            data.attack_angle = c->attack_angle;
            parts.push_back(message::ClubPath{key, std::move(data)});
        }
        telemetry_["ready"] = "false";
        message::DeviceTelemetry after;
        after.telemetry = telemetry_;
        session_.publish_shot(key, std::move(parts), std::move(after));
        send_tee_range();
    }

    std::optional<float> tee_range_;
    DeviceSession& session_;
    Reporter& reporter_;
    std::string address_;
    pc::Client client_;
    pc::Clock now_;
    int wake_fd_;
    message::Telemetry telemetry_;
    bool awake_ = false;     // the device answered the wake-up
    bool finishing_ = false; // the session has ended: what the device sent is read, nothing sent
    bool tee_due_ = false;   // the tee distance waits to be sent
};

}  // namespace

std::optional<std::string> run_session(Live<std::optional<float>>& tee_range, const Connector& connector,
                                       const R10Timings& timings, DeviceSession& session) {
    auto& reporter = session.reporter();
    // The search takes the first R10 it finds, whatever the settings: a save waits for the
    // session, which starts by the settings as they are then.
    session.on_settings([&] {
        (void)tee_range.changed();
        return true;
    });
    reporter.info(text::searching);
    // The search and the connect wait on the bus too, so a stop ends them at once. In the
    // session the link waits only when its write queue is full, from inside a client's write:
    // then it watches the stop alone, so that no bus message is handled, and nothing written,
    // in the middle of a frame.
    bool in_session = false;
    const ble::Waiter until_stop = ble::stop_on(session.stop_fd());
    const WaitUntil wait_until = [&session, &in_session, &until_stop](int answer, Clock::time_point deadline) {
        if (in_session) return until_stop(answer, deadline);
        return session.wait_until(deadline, Watch{answer, POLLIN, 0});
    };
    std::optional<ble::Held> held;
    // A link a failed session left is read until the search claims a device.
    const ble::Claimant claimant{session.sender().actor_id(),
                                 [&held](const ble::Held& h) {
                                     if (!held) held = h;
                                 },
                                 [&session] { session.drop_left(); }};
    auto link = connector(wait_until, claimant);
    if (!link) {
        if (session.ending()) return std::nullopt;
        // Every R10 there is taken: not a fault to pair, but a section that has to wait.
        if (held && link.error().code == palvory::error::Code::DeviceNotFound) {
            const std::string address = json::lossy_utf8(held->address);
            reporter.warn(text::in_use, wrenfold::text::escape_for_log(address, wrenfold::text::kLogNameBytes),
                          wrenfold::text::escape_for_log(held->holder, wrenfold::text::kLogNameBytes));
            reporter.alert(orvane::message::Severity::Warn, text::in_use, address, json::lossy_utf8(held->holder));
            session.failure_reported();
        }
        return link.error().text();
    }
    // The address reaches the bus as valid UTF-8 and the log escaped.
    std::string address = json::lossy_utf8(link->address);
    reporter.info(text::connected, wrenfold::text::escape_for_log(address), reported_mtu);
    session.connected(address);
    in_session = true;

    auto client = pc::Client::make(std::move(link->transport), 20, timings.client);
    if (!client) return client.error().text();
    if (auto started = client->start(); !started) return started.error().text();
    auto running =
        std::make_unique<Session>(tee_range.current(), session, std::move(address), std::move(*client), timings.client.now);
    session.on_settings([&] {
        if (const auto next = tee_range.changed()) running->take_tee_range(*next);
        return true;
    });
    auto failed = running->run();
    // The device may still be connected and send while it is let go.
    if (failed && !session.ending()) session.leave(std::move(running));
    return failed;
}

}  // namespace wrenfold::actors::r10
