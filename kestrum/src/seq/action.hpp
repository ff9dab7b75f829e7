#pragma once
// What a sequencer asks the client to send: a command and the processor it goes to.

#include <chrono>
#include <string>
#include <vector>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/envelope.hpp"
#include "kestrum/src/protocol/command.hpp"

namespace kestrum::seq {

using Clock = std::chrono::steady_clock;

struct Action {
    protocol::Command command;
    BusAddr dest = BusAddr::Avr;

    std::string debug() const;
    friend bool operator==(const Action&, const Action&) = default;
};

using Actions = std::vector<Action>;

// A sequencer together with the actions it starts with.
template <class Sequencer>
struct Started {
    Sequencer sequencer;
    Actions actions;
};

}  // namespace kestrum::seq
