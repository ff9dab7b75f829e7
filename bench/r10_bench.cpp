// The R10 receive path over a mixed stream (acknowledgements, states, shots, errors; frames cut
// into 20-byte notifications), and the cost of a poll when nothing has arrived.

#include <benchmark/benchmark.h>

#include <memory>

#include "palvory/src/client.hpp"
#include "palvory/src/multilink.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/src/proto/smart_event.hpp"
#include "palvory/src/stream_buffer.hpp"
#include "palvory/tests/scripted_device.hpp"

namespace {

using palvory::test::Bytes;

// Plays a scripted device into a shared wire and takes the queued notifications as input for
// timing the stream decoder. A second benchmark uses the same kind of wire under a client and
// times polls that find nothing waiting.
std::vector<Bytes> mixed_notifications(int rounds) {
    auto wire = std::make_shared<palvory::test::Wire>();
    palvory::test::Device device(wire);
    // Each round makes four device calls: an acknowledgement, a state, a shot and an error. The 64
    // rounds used below make 256 calls.
    for (int i = 0; i < rounds; ++i) {
        device.ack(palvory::gfdi::kCapabilities);
        device.state(3);
        palvory::proto::smart::Smart shot;
        // Each emplace creates one nested level and returns a reference to it, so m points into
        // shot and can be filled in place before shot is sent.
        auto& m = shot.event_sharing.emplace().alert_notification.emplace().details.emplace().metrics.emplace();
        m.shot_id = static_cast<std::uint32_t>(i);
        m.shot_type = 1;
        auto& ball = m.ball_metrics.emplace();
        ball.launch_angle = 12.5f, ball.launch_direction = -1.5f, ball.ball_speed = 70, ball.spin_axis = 4;
        ball.total_spin = 3000, ball.spin_calculation_type = 3;
        auto& club = m.club_metrics.emplace();
        club.club_head_speed = 47, club.club_angle_face = 1, club.club_angle_path = -2, club.attack_angle = -3;
        m.swing_metrics.emplace().impact_time = 1200;
        device.smart(shot);
        palvory::proto::smart::Smart error;
        auto& e = error.event_sharing.emplace().alert_notification.emplace().details.emplace().error.emplace();
        e.code = 3, e.severity = 1, e.device_tilt.emplace().roll = 2.3f;
        device.smart(error);
    }
    return {wire->inbox.begin(), wire->inbox.end()};
}

void BM_StreamDecodeSmart(benchmark::State& state) {
    const auto notifications = mixed_notifications(64);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // The buffer lives across all notifications of a pass, because a frame may be spread over
        // several of them, and starts empty for the next pass.
        palvory::gfdi::StreamBuffer buffer;
        for (const auto& n : notifications) {
            auto rest = palvory::multilink::strip_handle(n, 5);
            (void)buffer.extend(*rest);
            // One notification may complete no frame or more than one, so frames are drained until
            // none is left.
            while (true) {
                auto f = buffer.next_frame();
                // Both layers must hold a value: the result itself and the frame inside it. If
                // either is missing, the next notification is fed.
                if (!f || !*f) break;
                ++frames;
                const auto& frame = **f;
                // Other frames are counted but not decoded further.
                if (frame.message_id == palvory::gfdi::kProtobufResponse) {
                    auto msg = palvory::gfdi::parse_frag_header(frame.payload);
                    benchmark::DoNotOptimize(palvory::proto::decode_smart(msg->body));
                }
            }
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamDecodeSmart);

void BM_PollNothingQueued(benchmark::State& state) {
    auto wire = std::make_shared<palvory::test::Wire>();
    auto client = palvory::client::Client::make(std::make_unique<palvory::test::ScriptedTransport>(wire), 20);
    (void)client->start();
    // The response is queued after start() and taken by the poll before the loop, so the timed
    // polls find an empty wire.
    palvory::test::Device(wire).register_response(0, 5);
    (void)client->poll();
    for (auto _ : state) benchmark::DoNotOptimize(client->poll());
}
BENCHMARK(BM_PollNothingQueued);

}  // namespace
