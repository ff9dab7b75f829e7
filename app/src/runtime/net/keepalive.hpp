#pragma once
// How soon a long-lived connection notices that its peer vanished (a machine asleep, unplugged
// or off the Wi-Fi), instead of after the system's two hours of quiet or 15 minutes of
// retries: probes once the connection has been quiet for a while, and a bound on how long
// what was written, a probe included, may go unacknowledged. A peer that is only quiet answers
// the probes and stays.

#include <chrono>

namespace wrenfold::net {

struct KeepAlive {
    // Quiet this long, the first probe goes out...
    std::chrono::seconds idle{10};
    // ...then one every interval...
    std::chrono::seconds interval{5};
    // ...and this many unanswered end the connection.
    int probes = 2;
    // Unacknowledged this long, what was written ends the connection, probes included (then
    // it decides in place of the count, so the two agree: idle + interval * probes). A quiet
    // peer that vanished is let go 20 s after it last answered; one being written to, 20 s
    // after the first write it did not acknowledge.
    std::chrono::milliseconds unacknowledged{20000};
};

}  // namespace wrenfold::net
