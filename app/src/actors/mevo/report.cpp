/*
 * Translates the client's events into bus messages: telemetry, ball flight, club data and the
 * start and finish of a shot. on_event hands each kind to its handler; telemetry_ gathers values
 * across events and is sent whole. A shot lives in current_shot_ from begin_shot to on_complete,
 * with flight_seen_ and estimate_ recording which results came. A measured flight goes out as it
 * arrives, while an estimate is held until completion shows whether it is needed.
 */
#include "app/src/actors/mevo/report.hpp"

#include <fmt/format.h>

#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"

namespace wrenfold::actors::mevo {

using namespace kestrum::protocol;
using orvane::units::Distance;
using orvane::units::Velocity;

namespace {

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

std::string model_name(std::uint8_t dsp_type) {
    switch (dsp_type) {
        case 0x80: return "Mevo+";
        case 0xC0: return "Mevo Gen2";
        default: return "Unknown";
    }
}

// The high byte of the 16-bit power level: 0x5A80 gives 0x5A, which is 90. The unsigned cast keeps
// the result within 0 to 255. A status in another form gives 0.
int battery_pct(const DspStatus& s) {
    const auto* v80 = std::get_if<DspStatus80>(&s.form);
    return v80 ? (static_cast<std::uint16_t>(v80->power_level) >> 8) : 0;
}

}  // namespace

void ShotReporter::send(message::WrenfoldEvent event) { session_.send_device(std::move(event)); }

void ShotReporter::connected() { reporter_.status(event::ActorStatus::Connected); }

// The value is stored even when the device has no name yet and nothing can be sent; it then goes
// out with the next telemetry.
void ShotReporter::ready(bool ready) {
    telemetry_["ready"] = ready ? "true" : "false";
    telemetry_update();
}

// The telemetry map alone, once the device has a name.
void ShotReporter::telemetry_update() {
    if (session_.device_name()) send(message::DeviceTelemetry{std::nullopt, std::nullopt, std::nullopt, telemetry_});
}

// Only fills the map; the caller sends it, so one message can carry both the AVR and the DSP
// values. Roll changes sign on the way to the bus, here and in the handshake log.
void ShotReporter::set_avr(const AvrStatus& s) {
    telemetry_["tilt"] = one_decimal(s.tilt);
    telemetry_["roll"] = one_decimal(-s.roll);
}

void ShotReporter::set_dsp(const DspStatus& s) {
    const auto* v80 = std::get_if<DspStatus80>(&s.form);
    telemetry_["battery_pct"] = std::to_string(battery_pct(s));
    // The raw value is in hundredths: 2350 becomes "23.5".
    telemetry_["temp_c"] = v80 ? one_decimal(v80->temperature_raw / 100.0) : "0.0";
    telemetry_["external_power"] = v80 && v80->external_power ? "true" : "false";
}

void ShotReporter::on_event(const kestrum::BinaryEvent& event, bool armed) {
    using E = kestrum::BinaryEvent;
    if (const auto* h = event.get_if<E::Handshake>()) {
        on_handshake(h->outcome);
    } else if (event.is<E::Trigger>()) {
        // A trigger while a shot is still current means that shot never completed. It must be
        // reported before begin_shot, which overwrites its key.
        if (current_shot_)
            reporter_.shots_in_doubt(fmt::format(fmt::runtime(text::unfinished_shot), reporter_.sender().actor_id(),
                                                 current_shot_->shot_number));
        begin_shot(true);
    } else if (const auto* d = event.get_if<E::ShotDatum>()) {
        on_datum(d->datum);
    } else if (event.is<E::ShotComplete>()) {
        on_complete(armed);
    } else if (event.is<E::Rearmed>()) {
        // Only readiness changes: the current shot and its kept estimate stay, so late results
        // still join the same shot.
        ready(armed);
    } else if (const auto* k = event.get_if<E::Keepalive>()) {
        if (k->snapshot.avr) set_avr(*k->snapshot.avr);
        if (k->snapshot.dsp) set_dsp(*k->snapshot.dsp);
        // One update for the whole snapshot, and none when it holds neither status.
        if (k->snapshot.avr || k->snapshot.dsp) telemetry_update();
    } else if (const auto* m = event.get_if<E::Message>()) {
        const Message& msg = m->envelope.message;
        if (const auto* a = msg.get_if<AvrStatus>()) {
            set_avr(*a);
            telemetry_update();
        } else if (const auto* s = msg.get_if<DspStatus>()) {
            set_dsp(*s);
            telemetry_update();
        }
    }
}

void ShotReporter::on_handshake(const kestrum::HandshakeOutcome& outcome) {
    const std::string label = fmt::format("{} ({})", outcome.avr.dev_info.text, model_name(outcome.dsp.hw_info.dsp_type));
    // Without a network name the actor's id stands in, so the monitor still reports readiness.
    const std::string name = outcome.pi.ssid.empty() ? reporter_.sender().actor_id() : outcome.pi.ssid;
    session_.connected(name);
    reporter_.info(text::identity, wrenfold::text::escape_for_log(name));
    const auto* v80 = std::get_if<DspStatus80>(&outcome.dsp.status.form);
    const bool charging = v80 && v80->external_power;
    reporter_.info(text::handshake_complete, wrenfold::text::escape_for_log(label),
                   battery_pct(outcome.dsp.status), charging ? " (charging)" : "", outcome.avr.status.tilt,
                   -outcome.avr.status.roll);
    set_avr(outcome.avr.status);
    set_dsp(outcome.dsp.status);
    // Must follow set_dsp, which has just written this key: the first telemetry shows "0.0" until
    // a later status brings a reading.
    telemetry_["temp_c"] = "0.0";
    telemetry_["ready"] = "false";
    // Sent directly because telemetry_update leaves the descriptive fields empty and sends the map
    // alone.
    send(message::DeviceTelemetry{"FlightScope", outcome.avr.dev_info.text, std::nullopt, telemetry_});
    connected();
}

void ShotReporter::begin_shot(bool triggered) {
    const orvane::types::ShotKey key = session_.next_shot();
    if (triggered) reporter_.debug(text::trigger, key.shot_id);
    else reporter_.debug(text::untriggered, key.shot_id);
    current_shot_ = key;
    send(message::ShotTrigger{key});
    connected();
    ready(false);
    // A shot cut short by a new trigger never passed through on_complete, so its flight mark and
    // estimate are cleared here; otherwise they would count for the new shot.
    flight_seen_ = false;
    estimate_.reset();
}

void ShotReporter::on_datum(const kestrum::seq::ShotDatum& datum) {
    // The device's results are a shot whether or not its trigger came.
    if (!current_shot_) begin_shot(false);
    const auto number = current_shot_->shot_number;
    if (const auto* f = std::get_if<FlightResult>(&datum.value)) {
        // The log converts to miles per hour and yards, so 70 m/s reads about 156.6 and 200 m
        // about 218.7; the bus message below is built from the metric values.
        reporter_.info(text::measured_flight, number, f->launch_speed * 2.23694, f->launch_elevation, -f->launch_azimuth,
                  f->carry_distance / 0.9144, static_cast<double>(f->backspin_rpm), -static_cast<double>(f->sidespin_rpm));
        orvane::types::BallFlight ball;
        ball.launch_speed = Velocity::Mps(f->launch_speed);
        // Horizontal angles and sidespin change sign for the bus: a device azimuth of -2.5 is
        // published as 2.5. Elevation and backspin keep theirs. The log line above follows the
        // same rule.
        ball.launch_azimuth = -f->launch_azimuth;
        ball.launch_elevation = f->launch_elevation;
        ball.carry_distance = Distance::Meters(f->carry_distance);
        ball.max_height = Distance::Meters(f->max_height);
        ball.flight_time = f->flight_time;
        ball.backspin_rpm = f->backspin_rpm;
        ball.sidespin_rpm = -f->sidespin_rpm;
        send(message::BallFlight{*current_shot_, ball});
        flight_seen_ = true;
    } else if (const auto* v1 = std::get_if<FlightResultV1>(&datum.value)) {
        // Held back, since a measured flight may still come for this shot. A later estimate
        // replaces an earlier one.
        estimate_ = *v1;
        reporter_.debug(text::estimate_kept);
    } else if (const auto* c = std::get_if<ClubResult>(&datum.value)) {
        orvane::types::ClubData club;
        club.club_speed = Velocity::Mps(c->pre_club_speed);
        club.club_speed_post = Velocity::Mps(c->post_club_speed);
        // Path, face angle and horizontal swing plane are flipped like the ball's azimuth; the
        // vertical angles are not. Club data does not set flight_seen_, so a shot with club data
        // alone still ends in the no-flight warning.
        club.path = -c->strike_direction;
        club.attack_angle = c->attack_angle;
        club.face_angle = -c->face_angle;
        club.dynamic_loft = c->dynamic_loft;
        club.smash_factor = c->smash_factor;
        club.swing_plane_horizontal = -c->swing_plane_horizontal;
        club.swing_plane_vertical = c->swing_plane_vertical;
        club.club_offset = Distance::Meters(c->club_offset);
        club.club_height = Distance::Meters(c->club_height);
        send(message::ClubPath{*current_shot_, club});
    }
}

void ShotReporter::end() {
    // An estimate counts only when its use is switched on. Otherwise current_shot_ is left set,
    // and no finish is sent for it.
    if (current_shot_ && (flight_seen_ || (estimate_ && use_estimated_))) on_complete(false);
}

void ShotReporter::on_complete(bool armed) {
    if (current_shot_) {
        // Emptying current_shot_ first means a result that arrives later begins a new shot instead
        // of joining this one.
        const orvane::types::ShotKey key = *std::exchange(current_shot_, std::nullopt);
        // Nothing to send: on_datum already published the measured flight, and it takes precedence
        // over an estimate.
        if (flight_seen_) {
        } else if (estimate_ && use_estimated_) {
            const auto& e = *estimate_;
            reporter_.info(text::estimated_flight, key.shot_number,
                      e.ball_velocity * 2.23694, e.elevation, -e.azimuth, e.distance / 0.9144);
            orvane::types::BallFlight ball;
            ball.launch_speed = Velocity::Mps(e.ball_velocity);
            ball.launch_azimuth = -e.azimuth;
            ball.launch_elevation = e.elevation;
            ball.carry_distance = Distance::Meters(e.distance);
            ball.max_height = Distance::Meters(e.height);
            ball.flight_time = e.flight_time;
            // Sidespin is not set for an estimated flight, so the field keeps its default.
            ball.backspin_rpm = e.backspin_rpm;
            send(message::BallFlight{key, ball});
        } else if (estimate_) {
            reporter_.info(text::estimate_skipped, key.shot_number);
        } else {
            reporter_.warn(text::no_flight, key.shot_number);
            reporter_.alert(orvane::message::Severity::Warn, text::no_flight_alert, key.shot_number);
        }
        // Sent whichever branch ran, and after any ball flight, so listeners see the finish last.
        send(message::ShotFinished{key});
    }
    // Runs even with no current shot, so a completion still updates readiness.
    ready(armed);
    flight_seen_ = false;
    estimate_.reset();
}

}  // namespace wrenfold::actors::mevo
