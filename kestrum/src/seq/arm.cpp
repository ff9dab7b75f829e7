/*
 * Runs the arming and disarming exchanges as small state machines. start() gives the first
 * command, and each feed() takes one received message, moves step_ when it is the awaited one and
 * returns what to send next, often nothing. Arming polls the DSP and the AVR before sending the
 * arm command, then waits for two independent signs of success.
 */
#include "kestrum/src/seq/arm.hpp"

namespace kestrum::seq {

using namespace protocol;

bool confirms_armed(const Message& m) {
    const auto* t = m.get_if<Text>();
    // The second test is needed because "ARMED CANCELLED" also contains "ARMED".
    return t && t->contains("ARMED") && !t->contains("CANCELLED");
}

Started<ArmSequencer> ArmSequencer::start() { return {ArmSequencer{}, {{StatusPoll{false}, BusAddr::Dsp}}}; }

Actions ArmSequencer::feed(const Envelope& env, Clock::time_point) {
    const Message& m = env.message;
    switch (step_) {
        case 0:
            if (env.src == BusAddr::Dsp && m.is<DspStatus>()) {
                step_ = 1;
                return {{StatusPoll{false}, BusAddr::Avr}};
            }
            break;
        case 1:
            if (env.src == BusAddr::Avr && m.is<AvrStatus>()) {
                step_ = 2;
                return {{AvrConfigCmd{true}, BusAddr::Avr}};
            }
            break;
        case 2:
            if (env.src != BusAddr::Avr) break;
            if (m.is<ConfigAck>()) {
                step_ = 3;
                pi_answered_ = armed_seen_ = false;
                return {{StatusPoll{true}, BusAddr::Pi}};
            }
            if (m.is<ConfigNack>()) {
                step_ = 0;
                // This is the same poll start() sends, so the round begins afresh. The rounds are
                // not counted here.
                return {{StatusPoll{false}, BusAddr::Dsp}};
            }
            break;
        case 3:
            // The two signs may come in either order, so each sets its own flag and step_ stays at
            // 3.
            if (m.is<PiStatus>()) pi_answered_ = true;
            else if (confirms_armed(m)) armed_seen_ = true;
            break;
        default: break;
    }
    return {};
}

Started<DisarmSequencer> DisarmSequencer::start() { return {DisarmSequencer{}, {{AvrConfigCmd{false}, BusAddr::Avr}}}; }

Actions DisarmSequencer::feed(const Envelope& env, Clock::time_point) {
    const Message& m = env.message;
    const auto* text = m.get_if<Text>();
    switch (step_) {
        case 0:
            if (env.src == BusAddr::Avr && m.is<ConfigAck>()) step_ = 1;
            break;
        case 1:
            // A ModeAck serves in this step and the next, but one message moves one step at most,
            // so two are needed to finish by acknowledgements alone.
            if (m.is<ModeAck>() || (text && text->contains("ARMED CANCELLED"))) step_ = 2;
            break;
        case 2:
            if (m.is<ModeAck>() || (text && text->contains("System State"))) step_ = 3;
            break;
        default: break;
    }
    return {};
}

}  // namespace kestrum::seq
