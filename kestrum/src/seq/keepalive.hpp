#pragma once
// One status round to the three processors while the device is armed and idle.

#include "kestrum/src/seq/action.hpp"

namespace kestrum::seq {

struct KeepaliveSequencer {
    bool got_dsp = false;
    bool got_avr = false;
    bool got_pi = false;

    static Started<KeepaliveSequencer> start() {
        return {KeepaliveSequencer{},
                {{protocol::StatusPoll{false}, BusAddr::Dsp},
                 {protocol::StatusPoll{false}, BusAddr::Avr},
                 {protocol::StatusPoll{true}, BusAddr::Pi}}};
    }
    bool is_complete() const { return got_dsp && got_avr && got_pi; }
};

}  // namespace kestrum::seq
