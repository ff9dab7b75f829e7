/*
 * Writes settings to the AVR and a configuration to the camera computer, one command at a time.
 * Each feed() drops messages from other processors, compares the kind of the rest with what step_
 * waits for, and returns the next command only on a match. The AVR side loops through its
 * parameter list by way of next_write() before it sets the mode and, if given, the radar
 * calibration.
 */
#include "kestrum/src/seq/configure.hpp"

namespace kestrum::seq {

using namespace protocol;

Started<AvrConfigSequencer> AvrConfigSequencer::start(AvrSettings settings) {
    return {AvrConfigSequencer(std::move(settings)), {{AvrConfigCmd{false}, BusAddr::Avr}}};
}

// The next parameter (then step 1), or the mode after the last one (then step 3).
Actions AvrConfigSequencer::next_write() {
    // With two parameters the steps run 0, 1, 2, 1, 2, 3: each write (1) is followed by an
    // AvrConfigCmd (2) whose acknowledgement leads back here. With an empty list the first
    // acknowledgement goes straight to the mode.
    if (next_param_ < settings_.params.size()) {
        step_ = 1;
        return {{settings_.params[next_param_++], BusAddr::Avr}};
    }
    step_ = 3;
    return {{ModeSet{settings_.mode}, BusAddr::Avr}};
}

Actions AvrConfigSequencer::feed(const Envelope& env, Clock::time_point) {
    if (env.src != BusAddr::Avr) return {};
    const Message& m = env.message;
    switch (step_) {
        case 0:
        case 2:
            if (m.is<ConfigAck>()) return next_write();
            break;
        case 1:
            if (m.is<ConfigAck>()) {
                step_ = 2;
                return {{AvrConfigCmd{false}, BusAddr::Avr}};
            }
            break;
        case 3:
            // The mode write is answered by a ModeSet, not a ConfigAck, so an acknowledgement
            // arriving here does not advance the sequence.
            if (m.is<ModeSet>()) {
                step_ = 4;
                return {{AvrConfigCmd{false}, BusAddr::Avr}};
            }
            break;
        case 4:
            if (m.is<ConfigAck>()) {
                // Without a radar calibration steps 5 and 6 are skipped; this test also guards the
                // dereference below.
                if (!settings_.radar_cal) {
                    step_ = 7;
                    return {};
                }
                step_ = 5;
                return {{*settings_.radar_cal, BusAddr::Avr}};
            }
            break;
        case 5:
            if (m.is<RadarCal>()) {
                step_ = 6;
                return {{AvrConfigCmd{false}, BusAddr::Avr}};
            }
            break;
        case 6:
            if (m.is<ConfigAck>()) step_ = 7;
            break;
        default: break;
    }
    return {};
}

Started<CameraConfigSequencer> CameraConfigSequencer::start(Command command) {
    return {CameraConfigSequencer{}, {{std::move(command), BusAddr::Pi}}};
}

Actions CameraConfigSequencer::feed(const Envelope& env, Clock::time_point) {
    if (env.src != BusAddr::Pi) return {};
    const Message& m = env.message;
    switch (step_) {
        case 0:
            if (m.is<ConfigAck>()) {
                step_ = 1;
                return {{CamConfigReq{}, BusAddr::Pi}};
            }
            break;
        case 1:
            // Only the arrival of the configuration matters; its contents are not compared with
            // what was written.
            if (m.is<CamConfig>()) {
                step_ = 2;
                return {{CamState{1}, BusAddr::Pi}};
            }
            break;
        case 2:
            if (m.is<ConfigAck>()) {
                step_ = 3;
                return {{ParamValue{2, ParamValue::Int24{10}}, BusAddr::Pi}};
            }
            break;
        case 3:
            if (m.is<ConfigAck>()) step_ = 4;
            break;
        default: break;
    }
    return {};
}

}  // namespace kestrum::seq
