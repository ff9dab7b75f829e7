#pragma once
// Every duration the session's protocol fixes, in one place; tests shorten them.

#include <chrono>

namespace kestrum {

struct Timers {
    std::chrono::milliseconds connect{5000};             // TCP connect (by the link's owner)
    std::chrono::milliseconds write{2000};               // waiting for room to write one frame (by the link)
    std::chrono::milliseconds calibration{2000};         // each calibration answer in the handshake
    std::chrono::milliseconds drain{3000};               // shot results after the first flight result
    std::chrono::milliseconds results{3000};             // the first of a shot's results after its "PROCESSED"
    std::chrono::milliseconds arrival{5000};             // a trigger the client did not take to its "PROCESSED"
    std::chrono::milliseconds keepalive_interval{3000};  // between keepalive rounds while armed
    std::chrono::milliseconds keepalive_timeout{3000};   // one keepalive round
    std::chrono::milliseconds operation{30000};          // every other operation
    std::chrono::milliseconds trigger{30000};            // from a ball trigger to its shot
};

}  // namespace kestrum
