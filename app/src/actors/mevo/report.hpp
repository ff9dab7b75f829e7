#pragma once
// The reporting half of a Mevo session: statuses, telemetry with readiness, the shot events
// and the alert for a shot without a flight result.

#include <optional>
#include <string>

#include "app/src/actors/mevo/texts.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/bus.hpp"
#include "kestrum/src/client.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::mevo {

class ShotReporter {
public:
    ShotReporter(Reporter& reporter, std::optional<std::string>& device_name, bool use_estimated)
        : reporter_(reporter), device_name_(device_name), use_estimated_(use_estimated) {}

    // Handshake, Trigger, ShotDatum, ShotComplete, Keepalive and Message events.
    void on_event(const kestrum::BinaryEvent& event);
    void connected();
    void ready(bool ready);
    bool shot_current() const { return current_shot_.has_value(); }

private:
    void on_handshake(const kestrum::HandshakeOutcome& outcome);
    void on_datum(const kestrum::seq::ShotDatum& datum);
    void on_complete();
    void set_avr(const kestrum::protocol::AvrStatus& s);
    void set_dsp(const kestrum::protocol::DspStatus& s);
    void telemetry_update();
    void send(message::WrenfoldEvent event);

    Reporter& reporter_;
    std::optional<std::string>& device_name_;
    bool use_estimated_;
    message::Telemetry telemetry_;
    std::optional<orvane::types::ShotKey> current_shot_;
    std::uint32_t shot_count_ = 0;
    bool flight_seen_ = false;
    std::optional<kestrum::protocol::FlightResultV1> estimate_;
};

// The device telemetry map alone, when the device has a name.
void try_emit_device_telemetry(const bus::BusSender& sender, const std::optional<std::string>& device_name,
                               const message::Telemetry& telemetry);

}  // namespace wrenfold::actors::mevo
