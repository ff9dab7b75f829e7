// The Square session client driven by arbitrary frames, clock steps and write failures: never
// crashes, and every command it writes is 9 bytes with the next sequence number.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/check.hpp"
#include "quindle/src/client.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Shared between the fuzz loop, which queues input and flips the flags, and Link, which consumes
// it. It lives outside Link because the client owns the transport through a unique_ptr.
struct State {
    std::deque<Bytes> frames;
    bool fail_writes = false;
    bool ended = false;
    std::optional<std::uint8_t> last_sequence;
};

class Link : public quindle::client::Transport {
public:
    explicit Link(State& s) : s_(s) {}
    tl::expected<std::size_t, quindle::IoError> read(std::span<std::uint8_t> buffer) override {
        if (s_.frames.empty()) {
            // Queued frames are delivered before the end shows, since this is reached only with an
            // empty queue. A read of 0 bytes stands for the end here, while an error of the
            // would_block kind means nothing has arrived yet.
            if (s_.ended) return 0;
            return tl::unexpected(quindle::IoError::would_block("no notification"));
        }
        const Bytes f = std::move(s_.frames.front());
        s_.frames.pop_front();
        // A frame longer than the buffer is cut, and its tail is gone because the frame has
        // already left the queue.
        const std::size_t n = std::min(f.size(), buffer.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return n;
    }
    tl::expected<void, quindle::IoError> write(std::span<const std::uint8_t> bytes) override {
        if (bytes.size() != 9) fuzz::fail("command is not 9 bytes");
        // The first command must carry 1. The cast makes the count wrap, so 255 is followed by 0.
        const std::uint8_t expected = s_.last_sequence ? static_cast<std::uint8_t>(*s_.last_sequence + 1) : 1;
        if (bytes[2] != expected) fuzz::fail("sequence number skipped or repeated");
        // Stored before the simulated failure, so a write that times out still uses up its number
        // and the next command must carry the one after it.
        s_.last_sequence = bytes[2];
        if (s_.fail_writes) return tl::unexpected(quindle::IoError{orvane::io::Kind::TimedOut, "write: timed out"});
        return {};
    }
    tl::expected<std::vector<std::uint8_t>, quindle::IoError> read_characteristic(const quindle::Uuid&) override {
        return std::vector<std::uint8_t>{'"', 'l', 'm', '"', ':', '"', '1', '"'};
    }

private:
    State& s_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    State state;
    quindle::client::Instant now{};
    quindle::client::Client client(std::make_unique<Link>(state), [&] { return now; });
    std::size_t i = 0;
    // Reads 0 once the input is used up, so an operation at the very end still gets an argument.
    const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        switch (op & 3) {
            case 0: {
                const std::size_t len = std::min<std::size_t>(next() % 80, size - i);
                state.frames.emplace_back(data + i, data + i + len);
                i += len;
                break;
            }
            // One argument byte moves the clock by 0 to 25.5 seconds in steps of 100 ms.
            case 1: now += std::chrono::milliseconds(next()) * 100; break;
            case 2: state.fail_writes = !state.fail_writes; break;
            case 3:
                // Bit 2 must be set too: 7 ends the stream, while 3 only causes another poll.
                // Nothing clears the flag again.
                if (op & 4) state.ended = true;
                break;
        }
        const auto r = client.poll();
        if (!r && r.error().text().empty()) fuzz::fail("error without text");
    }
    return 0;
}
