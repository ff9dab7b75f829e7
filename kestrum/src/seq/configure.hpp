#pragma once
// Writing the AVR's settings and the camera's configuration. Every write is acknowledged;
// acknowledgements are not matched against what they acknowledge, as the device sends them.

#include <cstddef>

#include "kestrum/src/settings.hpp"
#include "kestrum/src/seq/action.hpp"

namespace kestrum::seq {

class AvrConfigSequencer {
public:
    static Started<AvrConfigSequencer> start(AvrSettings settings);
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 7; }

private:
    explicit AvrConfigSequencer(AvrSettings s) : settings_(std::move(s)) {}
    Actions next_write();

    AvrSettings settings_;
    int step_ = 0;
    std::size_t next_param_ = 0;
};

class CameraConfigSequencer {
public:
    // Starts with `command` to the camera computer (the program always gives a CamConfig).
    static Started<CameraConfigSequencer> start(protocol::Command command);
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 4; }

private:
    int step_ = 0;
};

}  // namespace kestrum::seq
