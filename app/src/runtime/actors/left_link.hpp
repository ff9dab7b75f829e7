#pragma once
// A device link that a session left behind when it ended on a failure: the device may still be
// connected and sending. The driver lets the device go and reads what it sends meanwhile, as the
// session read what came before its end, until the link ends or the driver drops it.

#include <chrono>
#include <functional>

namespace wrenfold::actors {

// How a link waits for the stack's answer (the shape of ble::Waiter): sleeps until `answer` is
// readable or `deadline` passes, doing the waiter's own work meanwhile; false when it stops.
using AnswerWait = std::function<bool(int answer, std::chrono::steady_clock::time_point deadline)>;

class LeftLink {
public:
    virtual ~LeftLink() = default;

    // Lets the device go within the link's own bound, waiting through `wait`; reads go on.
    virtual void release(const AnswerWait& wait) = 0;
    // Readable when read() may find something.
    virtual int wake_fd() const = 0;
    // Before the last read: one round trip to the stack, so that what it sent before (the
    // device's reports on their way to the link) is there to read. Bounded, whatever the stop.
    virtual void catch_up() {}
    // Reads what the link holds, writing nothing, a bounded amount at a time; false once the link
    // has ended and nothing more can come.
    virtual bool read() = 0;
};

}  // namespace wrenfold::actors
