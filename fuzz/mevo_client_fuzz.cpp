// The Mevo session client driven by arbitrary device bytes, clock steps and write failures:
// never crashes, every poll settles, the instant it names to sleep until is never one it has
// passed for good, and every command it writes is one well-formed frame from this program. Input: one byte of flags (bit 0: queue the start-up operations, bit 1:
// queue an arm), then records of a length byte and that many bytes from the device; length
// 255 moves the clock by 5 s, 254 makes writes fail from then on.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "fuzz/check.hpp"
#include "kestrum/src/client.hpp"

namespace {

using kestrum::Bytes;

struct Wire {
    std::deque<Bytes> inbox;
    bool fail_writes = false;
};

class Link final : public orvane::io::Transport {
public:
    explicit Link(Wire& wire) : wire_(wire) {}
    tl::expected<std::size_t, orvane::io::IoError> read(std::span<std::uint8_t> buffer) override {
        if (wire_.inbox.empty()) return tl::unexpected(orvane::io::IoError::would_block());
        Bytes& next = wire_.inbox.front();
        const std::size_t n = std::min(buffer.size(), next.size());
        std::copy_n(next.begin(), n, buffer.begin());
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
        if (next.empty()) wire_.inbox.pop_front();
        return n;
    }
    tl::expected<void, orvane::io::IoError> write(std::span<const std::uint8_t> bytes) override {
        const auto frame = kestrum::RawFrame::parse(bytes);
        if (!frame) fuzz::fail("the client wrote a malformed frame", frame.error().text());
        if (frame->src != kestrum::BusAddr::App) fuzz::fail("the client wrote a frame from another address");
        if (wire_.fail_writes) return tl::unexpected(orvane::io::IoError{orvane::io::Kind::Other, "refused"});
        return {};
    }

private:
    Wire& wire_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    using Clock = kestrum::BinaryClient::Clock;
    Wire wire;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    kestrum::BinaryClient client(std::make_unique<Link>(wire), kestrum::Timers{}, now);
    client.set_keepalive_interval(std::chrono::seconds(3));
    client.on_swallowed_shot_text = [](std::string_view, std::string_view) {};
    if (data[0] & 1) {
        client.enqueue(kestrum::QueuedOp::Handshake{});
        client.enqueue(kestrum::QueuedOp::Reconfigure{kestrum::SessionConfig{}.to_avr_settings(kestrum::DetectionMode::Outdoor)});
        client.enqueue(kestrum::QueuedOp::CameraConfig{kestrum::protocol::CamConfig{}});
    }
    if (data[0] & 2) client.enqueue(kestrum::QueuedOp::Arm{});

    std::size_t at = 1;
    while (at < size) {
        const std::size_t len = data[at++];
        if (len == 255) {
            now += std::chrono::seconds(5);
        } else if (len == 254) {
            wire.fail_writes = true;
        } else {
            const std::size_t n = std::min(len, size - at);
            if (n > 0) wire.inbox.emplace_back(data + at, data + at + n);
            at += n;
        }
        // Each read brings at most a bounded number of results.
        int polls = 0;
        for (;;) {
            auto r = client.poll(now);
            if (!r && r.error().code != kestrum::Code::Wire) {
                (void)r.error().text();
                return 0;  // the session would end here
            }
            if (!r) (void)r.error().debug();
            if (r && *r) (void)(*r)->debug();
            if (r && !*r && wire.inbox.empty() && !client.has_buffered_frames()) break;
            if (++polls > 100'000) fuzz::fail("poll never settles");
        }
        // The owner sleeps until the instant the client names: one that has passed must clear
        // within a few polls, or the owner would spin.
        for (int spins = 0;; ++spins) {
            const auto d = client.next_deadline();
            if (!d || *d > now) break;
            if (spins == 3) fuzz::fail("the client keeps naming an instant that has passed");
            auto r = client.poll(now);
            if (!r && r.error().code != kestrum::Code::Wire) return 0;
        }
    }
    return 0;
}
