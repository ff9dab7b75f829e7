// The session client over a scripted link with handle 5: the handshake byte for byte, the
// events in order, and the client's rules for registration, handles, shots, standby,
// undecodable payloads and failures.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "palvory/src/client.hpp"
#include "palvory/src/stream_buffer.hpp"
#include "palvory/tests/scripted_device.hpp"

namespace palvory::client {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::hex;
using test::to_hex;

std::string describe(const ClientEvent& e) {
    using namespace client_event;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Registered>) return fmt::format("Registered {}", v.handle);
            else if constexpr (std::is_same_v<T, HandshakeComplete>) return "HandshakeComplete";
            else if constexpr (std::is_same_v<T, Armed>) return "Armed";
            else if constexpr (std::is_same_v<T, Shot>) return fmt::format("Shot {}", v.report.shot_id);
            else if constexpr (std::is_same_v<T, StateChanged>) return fmt::format("StateChanged {}", proto::to_string(v.state));
            else if constexpr (std::is_same_v<T, DeviceError>) return fmt::format("DeviceError {}", proto::to_string(v.code));
            else if constexpr (std::is_same_v<T, SubscribeResult>) return fmt::format("SubscribeResult {}", v.ok);
            else if constexpr (std::is_same_v<T, WakeUpResult>) return fmt::format("WakeUpResult {}", v.status);
            else return fmt::format("ShotConfigResult {}", v.success);
        },
        e);
}

struct Session {
    std::shared_ptr<test::Wire> wire = std::make_shared<test::Wire>();
    test::Device device{wire};
    test::ManualClock clock;
    std::optional<Client> client;
    std::size_t seen_writes = 0;

    explicit Session(std::size_t max_packet = 20) {
        Settings settings;
        settings.now = clock.fn();
        auto made = Client::make(std::make_unique<test::ScriptedTransport>(wire), max_packet, settings);
        EXPECT_TRUE(made.has_value());
        client.emplace(std::move(*made));
    }

    // Polls until the device has nothing more queued and a poll brings nothing.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        for (int guard = 0; guard < 10'000; ++guard) {
            auto r = client->poll();
            if (!r) out.push_back("error: " + r.error().text());
            else if (*r) out.push_back(describe(**r));
            else if (wire->inbox.empty()) return out;
        }
        ADD_FAILURE() << "poll never settled";
        return out;
    }

    // The host's data writes since the last call, as frames "id: payload". Every packet
    // carries the handle and at most 20 bytes, and every frame ends with its last packet.
    std::vector<std::string> host_frames() {
        std::vector<std::string> frames;
        gfdi::StreamBuffer buffer;
        for (; seen_writes < wire->writes.size(); ++seen_writes) {
            const auto& w = wire->writes[seen_writes];
            if (w.register_write) {
                frames.push_back("register: " + to_hex(w.bytes));
                continue;
            }
            EXPECT_LE(w.bytes.size(), client->max_packet());
            EXPECT_EQ(w.bytes.at(0), client->handle());
            EXPECT_TRUE(buffer.extend(std::span(w.bytes).subspan(1)));
            auto f = buffer.next_frame();
            EXPECT_TRUE(f.has_value());
            if (f && *f) {
                frames.push_back(fmt::format("{}: {}", (*f)->message_id, to_hex((*f)->payload)));
                EXPECT_TRUE(buffer.next_frame().value() == std::nullopt);
            }
        }
        EXPECT_TRUE(buffer.empty()) << "a frame was cut off";
        return frames;
    }

    // Registration, device information, capabilities, subscription and wake-up.
    void handshake() {
        EXPECT_TRUE(client->start());
        device.register_response(0, device.handle);
        device.frame(gfdi::kDeviceInfo, Bytes(12, 0));
        device.frame(gfdi::kCapabilities, hex("01 FF"));
        device.ack(gfdi::kCapabilities);
        device.subscribe_response();
        device.wake_up_response(0);
        EXPECT_EQ(drain(), (std::vector<std::string>{"Registered 5", "HandshakeComplete", "SubscribeResult true",
                                                     "WakeUpResult 0"}));
        EXPECT_EQ(client->state(), HandshakeState::Ready);
        host_frames();
    }
};

const std::string kAck5044 = "5000: b4 13 00";

TEST(Client, HandshakeWritesEveryFrameInOrder) {
    Session s;
    ASSERT_TRUE(s.client->start());
    EXPECT_EQ(s.host_frames(), std::vector<std::string>{"register: 00 00 01 00 00 00 00 00 00 00 01 00 00"});
    EXPECT_TRUE(s.wire->writes.back().register_write);

    s.device.register_response(0, 5);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Registered 5"});
    EXPECT_EQ(s.client->state(), HandshakeState::Registered);

    s.device.frame(gfdi::kDeviceInfo, test::concat({hex("96 00 01 02 03 04 05 06 07 00 08 00"), hex("03 52 31 30")}));
    EXPECT_TRUE(s.drain().empty());
    EXPECT_EQ(s.host_frames(), std::vector<std::string>{
                                   "5000: a0 13 00 96 00 ff ff ff ff ff ff 64 00 ff ff 0a 6c 6f 61 6d 63 75 74 74 65 72 "
                                   "05 4c 69 6e 75 78 07 44 65 73 6b 74 6f 70 01"});
    EXPECT_EQ(s.client->state(), HandshakeState::DeviceInfoDone);

    s.device.frame(gfdi::kCapabilities, hex("02 01 80"));
    EXPECT_TRUE(s.drain().empty());
    // The acknowledgement of 5050 is the worked example: one packet, handle first.
    EXPECT_EQ(to_hex(s.wire->writes.at(s.seen_writes).bytes), "05 00 02 09 05 88 13 ba 13 03 51 4e 00");
    EXPECT_EQ(s.host_frames(), (std::vector<std::string>{"5000: ba 13 00",
                                                         "5050: 0d 00 00 00 40 00 00 00 00 00 00 00 00 00"}));
    EXPECT_EQ(s.client->state(), HandshakeState::CapabilitiesSent);

    s.device.ack(gfdi::kCapabilities);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"HandshakeComplete"});
    EXPECT_EQ(s.host_frames(), std::vector<std::string>{
                                   "5043: 01 00 00 00 00 00 09 00 00 00 09 00 00 00 f2 01 06 0a 04 0a 02 08 08"});

    s.device.subscribe_response();
    EXPECT_EQ(s.drain(), std::vector<std::string>{"SubscribeResult true"});
    EXPECT_EQ(s.host_frames(), (std::vector<std::string>{
                                   "5043: 02 00 00 00 00 00 05 00 00 00 05 00 00 00 b2 02 02 1a 00", kAck5044}));
    EXPECT_EQ(s.client->state(), HandshakeState::WakeUpSent);

    s.device.wake_up_response(0);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"WakeUpResult 0"});
    EXPECT_EQ(s.host_frames(), std::vector<std::string>{kAck5044});
    EXPECT_EQ(s.client->state(), HandshakeState::Ready);

    s.device.state(2);  // Waiting
    s.device.state(3);  // Recording
    s.device.shot(1);
    s.device.state(4);  // Processing
    EXPECT_EQ(s.drain(), (std::vector<std::string>{"Armed", "StateChanged Recording", "Shot 1", "StateChanged Processing"}));
    EXPECT_EQ(s.host_frames(), std::vector<std::string>(4, kAck5044));
    EXPECT_EQ(s.client->next_request_id(), 3);
}

TEST(Client, Registration) {
    Session s;
    ASSERT_TRUE(s.client->start());
    s.device.register_response(3, 7);
    auto r = s.client->poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "MultiLink registration failed: status 3");
    EXPECT_TRUE(r.error().ends_session());
    EXPECT_EQ(s.client->handle(), 0);
    EXPECT_EQ(s.client->state(), HandshakeState::WaitRegister);

    // 14 bytes with type 1, or a status above 4: not a register response. The packet goes to
    // the stream under handle 0 (it starts with 0) and nothing is looked for yet.
    Bytes fourteen(14, 0);
    fourteen[1] = 0x01;
    s.wire->inbox.push_back(fourteen);
    Bytes status5(15, 0);
    status5[1] = 0x01, status5[12] = 5, status5[13] = 9;
    s.wire->inbox.push_back(status5);
    EXPECT_TRUE(s.drain().empty());
    EXPECT_EQ(s.client->state(), HandshakeState::WaitRegister);

    s.device.register_response(0, 5);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Registered 5"});
    EXPECT_EQ(s.client->handle(), 5);
}

TEST(Client, ForeignHandlesAndUnhandledMessagesGetNoAnswer) {
    Session s;
    s.handshake();
    s.device.frame(gfdi::kDeviceInfo, Bytes(12, 0), 4);  // for another client
    s.device.frame(5025, hex("01 02"));
    s.device.frame(4000, {});
    s.device.ack(gfdi::kProtobufRequest);
    s.device.frame(gfdi::kResponse, hex("BA 13"));  // too short to read
    EXPECT_TRUE(s.drain().empty());
    EXPECT_TRUE(s.host_frames().empty());

    s.device.frame(5011, {});
    s.device.frame(5012, hex("AA"));
    EXPECT_TRUE(s.drain().empty());
    EXPECT_EQ(s.host_frames(), (std::vector<std::string>{"5000: 93 13 00 00", "5000: 94 13 00 00"}));
}

TEST(Client, RefusalsAndAcknowledgementsOutOfTurn) {
    Session s;
    ASSERT_TRUE(s.client->start());
    s.device.register_response(0, 5);
    s.device.ack(gfdi::kCapabilities);  // before the host sent its capabilities: ignored
    s.device.ack(gfdi::kProtobufRequest, 2);
    EXPECT_EQ(s.drain(), (std::vector<std::string>{"Registered 5", "error: GFDI NAK for message 5043: status 2"}));
    EXPECT_EQ(s.host_frames().size(), 1u);  // the register request only
    EXPECT_EQ(s.client->state(), HandshakeState::Registered);
}

TEST(Client, DeviceStates) {
    Session s;
    ASSERT_TRUE(s.client->start());
    s.device.register_response(0, 5);
    s.device.state(0);  // Standby before ready: no wake-up
    s.device.state(3);
    s.device.state(3);  // the same state again: no event, still acknowledged
    EXPECT_EQ(s.drain(), (std::vector<std::string>{"Registered 5", "StateChanged Standby", "StateChanged Recording"}));
    EXPECT_EQ(s.host_frames(), (std::vector<std::string>{"register: 00 00 01 00 00 00 00 00 00 00 01 00 00",
                                                         kAck5044, kAck5044, kAck5044}));

    Session ready;
    ready.handshake();
    ready.device.state(0);  // Standby while ready: a wake-up with the next request id
    EXPECT_EQ(ready.drain(), std::vector<std::string>{"StateChanged Standby"});
    EXPECT_EQ(ready.host_frames(), (std::vector<std::string>{
                                       "5043: 03 00 00 00 00 00 05 00 00 00 05 00 00 00 b2 02 02 1a 00", kAck5044}));
    ready.device.state(6);  // not a state: nothing
    ready.device.state(2);
    ready.device.state(2);
    EXPECT_EQ(ready.drain(), std::vector<std::string>{"Armed"});
}

// What the device's states say of a swing under way: recording or processing after a state that
// is neither begins one, until its shot; the same states after the shot (or staying across it)
// begin nothing until a state that is neither came, also one that repeats the last (and so
// makes no event); a state that is neither ends a swing that brought no shot.
TEST(Client, AShootingStateBeginsASwingOnlyAfterAStateThatIsNeither) {
    constexpr int standby = 0, waiting = 2, recording = 3, processing = 4;
    struct Step {
        int state;  // -1: the shot
        bool begun;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases{
        {"recording, processing, shot, waiting",
         {{waiting, false}, {recording, true}, {processing, true}, {-1, false}, {waiting, false}}},
        {"processing stays after the shot", {{waiting, false}, {recording, true}, {-1, false}, {processing, false}}},
        {"no state before the shot, processing after it", {{waiting, false}, {-1, false}, {processing, false}, {recording, false}}},
        {"waiting again (no event) after the shot, then the next swing",
         {{waiting, false}, {-1, false}, {waiting, false}, {recording, true}}},
        {"a swing that brings no shot", {{standby, false}, {recording, true}, {waiting, false}}},
    };
    std::uint32_t shot = 0;
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        Session s;
        s.handshake();
        for (const auto& step : steps) {
            if (step.state < 0) s.device.shot(++shot);
            else s.device.state(step.state);
            s.drain();
            EXPECT_EQ(s.client->swing_begun(), step.begun) << "after " << step.state;
        }
    }
}

TEST(Client, AlreadyAwakeArmsOnTheNextPollWithoutReading) {
    Session s;
    s.handshake();
    s.device.wake_up_response(1);
    s.device.state(3);
    auto first = s.client->poll();
    while (first && !*first) first = s.client->poll();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(describe(**first), "WakeUpResult 1");
    const std::size_t reads = s.wire->reads;
    auto armed = s.client->poll();
    ASSERT_TRUE(armed && *armed);
    EXPECT_EQ(describe(**armed), "Armed");
    EXPECT_EQ(s.wire->reads, reads);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"StateChanged Recording"});
}

TEST(Client, RepeatedShotsWithinTheShotMemory) {
    Session s;
    s.handshake();
    s.device.shot(7);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Shot 7"});
    s.clock.advance(59s);
    s.device.shot(7);
    s.device.shot(8);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Shot 8"});
    s.clock.advance(1s);  // 60 s after the first report of 7
    s.device.shot(7);
    s.device.shot(8);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Shot 7"});
    EXPECT_EQ(s.host_frames(), std::vector<std::string>(5, kAck5044));  // duplicates too
}

TEST(Client, PayloadsThatDoNotDecodeOrCarryNothing) {
    Session s;
    s.handshake();
    s.device.protobuf(hex("b2 02 07 5a 05 28 00 00 20 41"));  // a float sent as a varint
    auto r = s.drain();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("error: protobuf decode failed: Smart.launch_monitor_service:", 0), 0u) << r[0];
    EXPECT_TRUE(s.host_frames().empty());

    // A 5044 whose header says chunk length 0: an empty body, acknowledged, no event.
    s.device.frame(gfdi::kProtobufResponse, hex("00 00 00 00 00 00 05 00 00 00 00 00 00 00 b2 02 02 1a 00"));
    s.device.frame(gfdi::kProtobufRequest, hex("00 00 00 00 00 00 00 00 00 00 00 00 00"));  // 13 bytes
    EXPECT_EQ(s.drain(), std::vector<std::string>{"error: frame too short: 13 bytes (minimum 14)"});
    EXPECT_EQ(s.host_frames(), std::vector<std::string>{kAck5044});

    // A device message sent as 5043 is acknowledged as 5043.
    s.device.shot(3);
    s.device.protobuf(proto::smart::Smart{}.encode(), gfdi::kProtobufRequest);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Shot 3"});
    EXPECT_EQ(s.host_frames(), (std::vector<std::string>{kAck5044, "5000: b3 13 00"}));
}

TEST(Client, FramingErrorsLeaveTheSessionUsable) {
    Session s;
    s.handshake();
    s.device.raw(hex("00 05 11 22 00"));
    s.device.shot(1);
    EXPECT_EQ(s.drain(), (std::vector<std::string>{"error: COBS decode failed", "Shot 1"}));

    // A device that never sends a delimiter overflows the receive buffer.
    for (int i = 0; i < 3300; ++i) s.wire->inbox.push_back(test::concat({hex("05"), Bytes(20, 0xAA)}));
    s.device.shot(2);
    EXPECT_EQ(s.drain(), (std::vector<std::string>{"error: frame too short: 20 bytes (minimum 0)", "Shot 2"}));
}

TEST(Client, HandshakeDeadline) {
    Session s;
    ASSERT_TRUE(s.client->start());
    s.device.register_response(0, 5);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Registered 5"});
    s.clock.advance(29s);
    EXPECT_TRUE(s.drain().empty());
    s.clock.advance(1s);
    auto r = s.client->poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "handshake timeout");
    EXPECT_TRUE(r.error().ends_session());

    Session ready;
    ready.handshake();
    ready.clock.advance(1h);
    EXPECT_TRUE(ready.drain().empty());
}

TEST(Client, ShotSurvivesAFailedAcknowledgement) {
    Session s;
    s.handshake();
    s.wire->fail_data_writes_after = 0;
    s.device.shot(9);
    auto shot = s.client->poll();
    while (shot && !*shot) shot = s.client->poll();
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(describe(**shot), "Shot 9");
    auto next = s.client->poll();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().text(), "transport error: BLE background thread exited");
    EXPECT_TRUE(next.error().ends_session());

    // Any other event is lost with its acknowledgement, as the link is gone anyway.
    s.device.state(3);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"error: transport error: BLE background thread exited"});
}

// A connection that ends hands out what the link holds, writes nothing more (no
// acknowledgement) and holds no failure back: shots queued behind an event whose
// acknowledgement failed still come out.
TEST(Client, AnEndingConnectionHandsOutWhatTheLinkHolds) {
    Session s;
    s.handshake();
    s.wire->fail_data_writes_after = 0;
    s.device.state(3);
    s.device.shot(9);
    s.device.shot(10);
    auto failed = s.client->poll();
    while (failed && !*failed) failed = s.client->poll();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, error::Code::Transport);

    s.wire->fail_data_writes_after.reset();  // a write now would be seen
    const auto writes = s.wire->writes.size();
    s.client->finish();
    std::vector<std::string> out;
    for (int guard = 0; guard < 100 && !s.client->exhausted(); ++guard) {
        auto r = s.client->poll();
        if (!r) out.push_back("error: " + r.error().text());
        else if (*r) out.push_back(describe(**r));
    }
    EXPECT_EQ(out, (std::vector<std::string>{"Shot 9", "Shot 10"}));
    EXPECT_TRUE(s.wire->inbox.empty());
    EXPECT_EQ(s.wire->writes.size(), writes);
}

TEST(Client, TransportFailures) {
    Session s;
    s.wire->read_error = IoError{orvane::io::Kind::Other, "adapter gone"};
    auto r = s.client->poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "transport error: adapter gone");

    // The first failing write stops the frame: later pieces are not written.
    Session w;
    w.handshake();
    const std::size_t before = w.wire->writes.size();
    w.wire->fail_data_writes_after = before;  // the one register write leaves room for one more
    auto sent = w.client->send_frame(Bytes(37, 0xAA));  // three packets
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().code, error::Code::Transport);
    EXPECT_EQ(w.wire->writes.size(), before + 1);
}

TEST(Client, PacketSizes) {
    Session s;
    ASSERT_TRUE(s.client->start());
    s.device.register_response(0, 9);
    EXPECT_EQ(s.drain(), std::vector<std::string>{"Registered 9"});
    const std::size_t before = s.wire->writes.size();
    ASSERT_TRUE(s.client->send_frame(Bytes(37, 0xAA)));  // wrapped: 00 26 AA*37 00, 40 bytes
    ASSERT_EQ(s.wire->writes.size(), before + 3);
    EXPECT_EQ(s.wire->writes[before].bytes.size(), 20u);
    EXPECT_EQ(s.wire->writes[before + 1].bytes.size(), 20u);
    EXPECT_EQ(to_hex(s.wire->writes[before + 2].bytes), "09 aa 00");

    for (std::size_t bad : {0u, 1u}) {
        auto made = Client::make(std::make_unique<test::ScriptedTransport>(std::make_shared<test::Wire>()), bad);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().code, error::Code::Transport);
    }
    EXPECT_EQ(Session(2).client->max_packet(), 2u);
    EXPECT_EQ(Session(512).client->max_packet(), 20u);
}

}  // namespace
}  // namespace palvory::client
