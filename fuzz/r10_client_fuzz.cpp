// The R10 session client polled over any notifications: never crashes, and every poll
// settles until the session ends. Input: one byte of flags (bit 0: answer the registration first), then records of
// a length byte and that many notification bytes; length 255 moves the clock by 20 s.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/check.hpp"
#include "palvory/src/client.hpp"
#include "palvory/tests/scripted_device.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    auto wire = std::make_shared<palvory::test::Wire>();
    palvory::test::ManualClock clock;
    palvory::client::Settings settings;
    settings.now = clock.fn();
    auto client = palvory::client::Client::make(std::make_unique<palvory::test::ScriptedTransport>(wire), 20, settings);
    if (!client || !client->start()) fuzz::fail("client does not start");
    if (data[0] & 1) palvory::test::Device(wire).register_response(0, 5);

    std::size_t at = 1;
    while (at < size) {
        const std::size_t len = data[at++];
        if (len == 255) {
            clock.advance(std::chrono::seconds(20));
        } else {
            const std::size_t n = std::min(len, size - at);
            wire->inbox.emplace_back(data + at, data + at + n);
            at += n;
        }
        // Each notification brings at most a bounded number of results.
        int polls = 0;
        for (;;) {
            auto r = client->poll();
            if (!r && r.error().ends_session()) return 0;  // the actor would end the session here
            if (r && !*r && wire->inbox.empty()) break;
            if (++polls > 100'000) fuzz::fail("poll never settles");
        }
    }
    return 0;
}
