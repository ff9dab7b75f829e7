#pragma once
// The reporting half of a Mevo session: statuses, telemetry with readiness, the shot events
// and the alert for a shot without a flight result.

#include <optional>
#include <string>

#include "app/src/actors/mevo/texts.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "kestrum/src/client.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::mevo {

class ShotReporter {
public:
    ShotReporter(DeviceSession& session, bool use_estimated)
        : session_(session), reporter_(session.reporter()), use_estimated_(use_estimated) {}

    // Handshake, Trigger, ShotDatum, ShotComplete, Rearmed, Keepalive and Message events.
    // `armed`: the device is armed again after a shot that completes or is re-armed (not while
    // operations queued before the shot are still to run). A shot re-armed for want of results
    // stays current: its results may still come.
    void on_event(const kestrum::BinaryEvent& event, bool armed = true);
    void connected();
    void ready(bool ready);
    bool shot_current() const { return current_shot_.has_value(); }
    // The session ends: the shot under way is finished with what came when its flight came;
    // otherwise it is left to be named as cut off.
    void end();
    // From the next shot on.
    void use_estimated(bool use) { use_estimated_ = use; }

private:
    void on_handshake(const kestrum::HandshakeOutcome& outcome);
    // A new shot on the bus, begun by the device's trigger or, without one, by its first result.
    void begin_shot(bool triggered);
    void on_datum(const kestrum::seq::ShotDatum& datum);
    void on_complete(bool armed);
    void set_avr(const kestrum::protocol::AvrStatus& s);
    void set_dsp(const kestrum::protocol::DspStatus& s);
    void telemetry_update();
    void send(message::WrenfoldEvent event);

    DeviceSession& session_;
    Reporter& reporter_;
    bool use_estimated_;
    message::Telemetry telemetry_;
    std::optional<orvane::types::ShotKey> current_shot_;
    bool flight_seen_ = false;
    std::optional<kestrum::protocol::FlightResultV1> estimate_;
};

}  // namespace wrenfold::actors::mevo
