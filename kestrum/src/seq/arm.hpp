#pragma once
// Arming and disarming. The device counts as armed once the AVR has taken the arm command
// and a processor has confirmed it with an "ARMED" text.

#include "kestrum/src/seq/action.hpp"

namespace kestrum::seq {

class ArmSequencer {
public:
    static Started<ArmSequencer> start();
    // A refusal of the arm command starts the whole sequence again.
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 3 && pi_answered_ && armed_seen_; }
    // The device has confirmed it is armed; only the camera computer's answer may still be due.
    bool armed_confirmed() const { return step_ == 3 && armed_seen_; }

private:
    int step_ = 0;
    bool pi_answered_ = false;
    bool armed_seen_ = false;
};

class DisarmSequencer {
public:
    static Started<DisarmSequencer> start();
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 3; }
    // The AVR has taken the disarm command.
    bool answered() const { return step_ > 0; }

private:
    int step_ = 0;
};

// An "ARMED" text that is not "ARMED CANCELLED".
bool confirms_armed(const protocol::Message& m);

}  // namespace kestrum::seq
