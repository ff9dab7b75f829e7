// The R10 link against the in-process fake Bluetooth world: device search and its progress
// lines, characteristics, reads and writes, a lost device, dropping the link, cancellation.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/wait.hpp"
#include "ble/src/fake/central.hpp"
#include "ble/src/fake/world.hpp"
#include "palvory/src/transport.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory::transport {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::hex;
using test::to_hex;
constexpr auto kId = "AA:BB:CC:DD:EE:FF";
const ::ble::Uuid kService = ::ble::uuid("6a4e3400-667b-11e3-949a-0800200c9a66");

::ble::fake::PeripheralSpec r10(std::string id = kId, std::optional<std::string> name = "Approach R10",
                                bool with_data = true) {
    ::ble::fake::PeripheralSpec spec{.id = std::move(id), .name = std::move(name)};
    ::ble::fake::ServiceSpec service{kService, {{kNotifyUuid, {::ble::CharFlag::Notify, ::ble::CharFlag::Write}}}};
    if (with_data) service.characteristics.push_back({kDataUuid, {::ble::CharFlag::WriteWithoutResponse}});
    spec.services.push_back(service);
    return spec;
}

using wrenfold::testing::eventually;

struct Fixture : ::testing::Test {
    std::shared_ptr<::ble::fake::World> world = std::make_shared<::ble::fake::World>();
    std::vector<std::string> lines;
    bool cancel = false;
    std::optional<Clock::time_point> give_up_at;  // the owner stops waiting then
    // Or as soon as the call `give_up_in` is under way (checked every few milliseconds).
    std::optional<::ble::fake::Op> give_up_in;
    int calls_before = 0;
    std::optional<Clock::time_point> gave_up;  // when the owner stopped waiting

    // The owner stops waiting once `op` is under way, its next call on the stack.
    void give_up_during(::ble::fake::Op op) {
        give_up_in = op;
        calls_before = world->calls(op);
        gave_up.reset();
    }

    LinkSettings settings() {
        LinkSettings s;
        s.scan_time = 10ms;
        s.fallback_scan_time = 10ms;
        s.call_timeout = 2s;
        s.wait_until = [this](int answer, Clock::time_point deadline) {
            auto until = give_up_at ? std::min(deadline, *give_up_at) : deadline;
            if (give_up_in) until = std::min(until, Clock::now() + 5ms);
            if (answer < 0) {
                std::this_thread::sleep_until(until);
            } else {
                pollfd p{answer, POLLIN, 0};
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
                (void)::poll(&p, 1, static_cast<int>(std::max<long>(left, 0)));
            }
            if (give_up_in && world->calls(*give_up_in) > calls_before && !gave_up) gave_up = Clock::now();
            return !cancel && !(give_up_at && Clock::now() >= *give_up_at) && !(give_up_in && gave_up);
        };
        s.progress = [this](const std::string& line) { lines.push_back(line); };
        return s;
    }
    tl::expected<std::unique_ptr<BleTransport>, error::Error> connect(LinkSettings s) {
        return BleTransport::auto_connect(::ble::fake::make_manager(world), std::move(s));
    }
    tl::expected<std::unique_ptr<BleTransport>, error::Error> connect() { return connect(settings()); }

    // Reads one notification, waiting for it to arrive.
    tl::expected<std::size_t, IoError> read_next(BleTransport& link, std::span<std::uint8_t> buffer) {
        tl::expected<std::size_t, IoError> r = tl::unexpected(IoError::would_block());
        eventually([&] {
            r = link.read(buffer);
            return r || !r.error().is_would_block();
        });
        return r;
    }
};

TEST_F(Fixture, NoAdapter) {
    auto link = connect();
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().text(), "no BLE adapter found");
    EXPECT_TRUE(lines.empty());
}

TEST_F(Fixture, ScanLinesAndNoMatch) {
    world->add_adapter({});
    world->add_peripheral({.id = "11:22:33:44:55:66"});
    world->add_peripheral({.id = "22:33:44:55:66:77", .name = "Say \"hi\"\\\x01"});
    world->add_peripheral({.id = "33:44:55:66:77:88", .name = "approach r10"});  // case matters
    auto link = connect();
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().text(), "no Garmin R10 found \u2014 pair at OS level first");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  starting BLE scan (10ms)...", "  scan found 3 peripherals", "    11:22:33:44:55:66  \"\"",
                         "    22:33:44:55:66:77  \"Say \\\"hi\\\"\\\\\\u{1}\"", "    33:44:55:66:77:88  \"approach r10\""}));
    EXPECT_EQ(world->scanning("hci0"), 0);
}

TEST_F(Fixture, MatchesByNameOrGarminDataAndTakesTheFirst) {
    world->add_adapter({});
    auto by_data = r10("01:00:00:00:00:01", "Other");
    by_data.manufacturer_data = {{kGarminCompanyId, {}}};  // an empty entry counts
    world->add_peripheral(by_data);
    world->add_peripheral(r10());
    auto link = connect();
    ASSERT_TRUE(link.has_value()) << link.error().text();
    EXPECT_EQ((*link)->address(), "01:00:00:00:00:01");
    EXPECT_EQ(lines.at(3), "  \u2192 matched R10, connecting...");
    EXPECT_TRUE(world->subscribed("01:00:00:00:00:01", kNotifyUuid));
}

TEST_F(Fixture, AFailedConnectIsNotRetriedWithTheNextDevice) {
    world->add_adapter({});
    world->add_peripheral(r10("01:00:00:00:00:01"));
    world->add_peripheral(r10("01:00:00:00:00:02"));
    world->inject({.op = ::ble::fake::Op::Connect, .error = ::ble::Error{::ble::Code::Other, "refused"}});
    auto link = connect();
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().text(), "bluetooth: failed: refused");
    EXPECT_EQ(world->calls(::ble::fake::Op::Connect), 1);
}

TEST_F(Fixture, MissingDataCharacteristic) {
    world->add_adapter({});
    world->add_peripheral(r10(kId, "Approach R10", false));
    auto link = connect();
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().text(), "characteristic 6A4E2820 not found \u2014 is the R10 connected and paired?");
    EXPECT_FALSE(world->subscribed(kId, kNotifyUuid));
    EXPECT_TRUE(eventually([&] { return !world->connected(kId); }));  // let go again
}

TEST_F(Fixture, ReadsAndWrites) {
    world->add_adapter({});
    world->add_peripheral(r10());
    auto link = connect();
    ASSERT_TRUE(link.has_value()) << link.error().text();
    auto& l = **link;

    std::uint8_t buffer[4];
    EXPECT_TRUE(l.read(buffer).error().is_would_block());
    world->notify(kId, kNotifyUuid, hex("00 01 02 03 04 05 06 07 08 09"));
    world->notify(kId, kDataUuid, hex("EE"));  // another characteristic: never read
    world->notify(kId, kNotifyUuid, hex("0A"));
    auto r = read_next(l, buffer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 4u);
    EXPECT_EQ(to_hex(Bytes(buffer, buffer + 4)), "00 01 02 03");
    r = read_next(l, buffer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_TRUE(l.read(buffer).error().is_would_block());

    ASSERT_TRUE(l.write_register(hex("00 00 01")));
    ASSERT_TRUE(l.write(hex("05 AA")));
    ASSERT_TRUE(l.write(hex("05 BB")));
    ASSERT_TRUE(eventually([&] { return world->writes().size() == 3; }));
    const auto w = world->writes();
    EXPECT_EQ(w[0], (::ble::fake::WriteRecord{kId, kNotifyUuid, hex("00 00 01"), ::ble::WriteType::WithResponse}));
    EXPECT_EQ(w[1], (::ble::fake::WriteRecord{kId, kDataUuid, hex("05 AA"), ::ble::WriteType::WithoutResponse}));
    EXPECT_EQ(w[2].data, hex("05 BB"));
}

TEST_F(Fixture, WritesWaitForRoomInTheQueue) {
    world->add_adapter({});
    world->add_peripheral(r10());
    auto s = settings();
    s.write_queue = 2;
    auto link = connect(s);
    ASSERT_TRUE(link.has_value());
    world->inject({.op = ::ble::fake::Op::Write, .delay = 1500ms});  // the worker stalls on the first
    ASSERT_TRUE((*link)->write(hex("01")));
    ASSERT_TRUE(eventually([&] { return world->calls(::ble::fake::Op::Write) == 1; }));
    ASSERT_TRUE((*link)->write(hex("02")));
    ASSERT_TRUE((*link)->write(hex("03")));
    auto fourth = std::async(std::launch::async, [&] { return (*link)->write(hex("04")); });
    EXPECT_EQ(fourth.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(fourth.get().has_value());
    ASSERT_TRUE(eventually([&] { return world->writes().size() == 4; }));
}

TEST_F(Fixture, ALostDeviceEndsTheLinkAfterQueuedNotifications) {
    world->add_adapter({});
    world->add_peripheral(r10());
    auto link = connect();
    ASSERT_TRUE(link.has_value());
    auto& l = **link;
    for (int i = 0; i < 3; ++i) world->notify(kId, kNotifyUuid, {static_cast<std::uint8_t>(i)});
    world->post([w = world.get()] { w->disconnect(kId); });
    std::uint8_t buffer[8];
    for (int i = 0; i < 3; ++i) {
        auto r = read_next(l, buffer);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(buffer[0], i);
    }
    auto end = read_next(l, buffer);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().text(), "BLE background thread exited");
    EXPECT_EQ(end.error().kind, orvane::io::Kind::BrokenPipe);
    EXPECT_EQ(l.write(hex("01")).error().text(), "BLE background thread exited");
}

// A failed or hung write ends the writes, and the read after it and the writes say so.
TEST_F(Fixture, AFailedWriteEndsTheLinkSayingWhy) {
    struct Case {
        ::ble::fake::Injection injection;
        std::string text;
    };
    const Case cases[] = {
        {{.op = ::ble::fake::Op::Write, .error = ::ble::Error{::ble::Code::Other, "gone"}}, "BLE write failed: failed: gone"},
        {{.op = ::ble::fake::Op::Write, .delay = 2s}, "BLE write failed: timed out: write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        world = std::make_shared<::ble::fake::World>();
        world->add_adapter({});
        world->add_peripheral(r10());
        auto s = settings();
        s.write_timeout = 200ms;
        auto link = connect(s);
        ASSERT_TRUE(link.has_value());
        world->inject(c.injection);
        ASSERT_TRUE((*link)->write(hex("01")));  // queued: success
        std::uint8_t buffer[8];
        auto r = read_next(**link, buffer);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(r.error().kind, orvane::io::Kind::BrokenPipe);
        EXPECT_EQ((*link)->write(hex("02")).error().text(), c.text);
    }
}

// A write that hangs ends the writes, not the reads: the device, still connected, is read on
// while it is let go (its Disconnect unanswered within the release time-out) and afterwards,
// until it is reported disconnected; dropping the link then sends no second Disconnect. A
// Disconnect that is answered ends the link.
TEST_F(Fixture, AFailedWriteLeavesTheReadsUntilTheDeviceIsLetGo) {
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "Disconnect answered" : "Disconnect answered after 1 s");
        world = std::make_shared<::ble::fake::World>();
        world->add_adapter({});
        world->add_peripheral(r10());
        auto s = settings();
        s.write_timeout = 200ms;
        s.release_timeout = 300ms;
        auto link = connect(s);
        ASSERT_TRUE(link.has_value());
        auto& l = **link;
        world->inject({.op = ::ble::fake::Op::Write, .delay = 2s});
        ASSERT_TRUE(l.write(hex("01")));
        std::uint8_t buffer[8];
        auto failed = read_next(l, buffer);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text(), "BLE write failed: timed out: write");
        world->notify(kId, kNotifyUuid, hex("02"));
        ASSERT_EQ(read_next(l, buffer), 1u);
        EXPECT_EQ(buffer[0], 2);

        if (!answered) world->inject({.op = ::ble::fake::Op::Disconnect, .delay = 1s});
        std::vector<std::uint8_t> during;
        bool sent = false;
        const auto began = Clock::now();
        l.release([&](int answer, Clock::time_point deadline) {
            if (!std::exchange(sent, true)) world->notify(kId, kNotifyUuid, hex("03"));
            pollfd fds[2] = {{answer, POLLIN, 0}, {l.wake_fd(), POLLIN, 0}};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            (void)::poll(fds, 2, static_cast<int>(std::max<long>(left, 0)));
            if (fds[1].revents != 0) {
                if (auto r = l.read(buffer); r && *r == 1) during.push_back(buffer[0]);
            }
            return true;
        });
        EXPECT_EQ(world->calls(::ble::fake::Op::Disconnect), 1);
        EXPECT_EQ(l.write(hex("04")).error().text(), "BLE write failed: timed out: write");
        if (answered) {
            EXPECT_FALSE(world->connected(kId));
            auto end = read_next(l, buffer);
            ASSERT_FALSE(end.has_value());
            EXPECT_EQ(end.error().text(), "BLE write failed: timed out: write");
        } else {
            EXPECT_GE(Clock::now() - began, 300ms);
            EXPECT_EQ(during, (std::vector<std::uint8_t>{3}));
            world->notify(kId, kNotifyUuid, hex("05"));
            ASSERT_EQ(read_next(l, buffer), 1u);
            EXPECT_EQ(buffer[0], 5);
            // The Disconnect carried out at last.
            ASSERT_TRUE(eventually([&] { return !world->connected(kId); }));
            auto end = read_next(l, buffer);
            ASSERT_FALSE(end.has_value());
            EXPECT_EQ(end.error().text(), "BLE write failed: timed out: write");
        }
        link->reset();
        EXPECT_EQ(world->calls(::ble::fake::Op::Disconnect), 1);
    }
}

TEST_F(Fixture, TooManyUnreadNotificationsEndTheSession) {
    world->add_adapter({});
    world->add_peripheral(r10());
    auto s = settings();
    s.receive_queue = 2;
    auto link = connect(s);
    ASSERT_TRUE(link.has_value());
    // Listeners run in the order they were added, so this one sees each value after the link.
    std::atomic<int> delivered = 0;
    auto listening = world->listen([&](const ::ble::fake::WorldEvent& e) {
        if (std::holds_alternative<::ble::fake::ValueNotified>(e)) ++delivered;
    });
    for (int i = 0; i < 3; ++i) world->notify(kId, kNotifyUuid, hex("01"));
    ASSERT_TRUE(eventually([&] { return delivered == 3; }));
    // The two queued before the overflow are read first.
    std::uint8_t buffer[8];
    for (int i = 0; i < 2; ++i) EXPECT_EQ(read_next(**link, buffer), 1u);
    auto r = read_next(**link, buffer);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, orvane::io::Kind::Other);
    EXPECT_EQ(r.error().text(), "BLE receive queue overflow (2 notifications unread)");
}

TEST_F(Fixture, DroppingTheLinkDisconnects) {
    world->add_adapter({});
    world->add_peripheral(r10());
    auto link = connect();
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(world->connected(kId));
    const auto start = std::chrono::steady_clock::now();
    link->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(world->connected(kId));
}

TEST_F(Fixture, CancelledDuringTheScan) {
    world->add_adapter({});
    world->add_peripheral(r10());
    cancel = true;
    auto link = connect();
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, error::Code::Cancelled);
    EXPECT_EQ(world->calls(::ble::fake::Op::Connect), 0);
    // A scan start given up is stopped once the stack has started it, after the link gave up.
    EXPECT_TRUE(eventually([&] { return world->scanning("hci0") == 0; }));
}

// The owner stops waiting while the R10 leaves its Connect unanswered: the link gives up at
// once, and the Connect is cancelled at the stack rather than left running.
TEST_F(Fixture, CancelledDuringAHangingConnect) {
    world->add_adapter({});
    world->add_peripheral(r10());
    world->inject({.op = ::ble::fake::Op::Connect, .delay = 60s});
    auto s = settings();
    s.call_timeout = 30s;
    give_up_during(::ble::fake::Op::Connect);
    auto link = connect(std::move(s));
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, error::Code::Cancelled);
    ASSERT_TRUE(gave_up);
    EXPECT_LT(Clock::now() - *gave_up, 1s);
    EXPECT_TRUE(eventually([&] { return world->cancelled_connects() == 1; }));
    EXPECT_FALSE(world->connected(kId));
}

// Every call of the search and the connect waits through the owner's waiter: one left
// unanswered ends at once when the owner stops waiting. So does a write waiting for room in the
// queue, and the worker's write in flight when the link is dropped.
TEST_F(Fixture, EveryCallLeftUnansweredEndsAtOnceWhenTheOwnerGivesUp) {
    using ::ble::fake::Op;
    world->add_adapter({});
    world->add_peripheral(r10());
    for (const auto op : {Op::Adapters, Op::StartScan, Op::StopScan, Op::Peripherals, Op::Properties, Op::IsConnected,
                          Op::Discover, Op::Subscribe}) {
        world->inject({.op = op, .delay = 60s});
        auto s = settings();
        s.call_timeout = 30s;  // only the owner ends a call
        give_up_during(op);
        auto link = connect(std::move(s));
        ASSERT_FALSE(link.has_value()) << ::ble::fake::to_string(op);
        EXPECT_EQ(link.error().code, error::Code::Cancelled) << ::ble::fake::to_string(op);
        ASSERT_TRUE(gave_up) << ::ble::fake::to_string(op);
        EXPECT_LT(Clock::now() - *gave_up, 1s) << ::ble::fake::to_string(op);
    }
    EXPECT_FALSE(world->connected(kId));

    give_up_in.reset();
    auto s = settings();
    s.write_queue = 1;
    s.write_timeout = 30s;
    auto link = connect(std::move(s));
    ASSERT_TRUE(link.has_value()) << link.error().text();
    world->inject({.op = Op::Write, .delay = 60s});  // the worker hangs on the first write
    ASSERT_TRUE((*link)->write(hex("01")));
    ASSERT_TRUE(eventually([&] { return world->calls(Op::Write) == 1; }));
    ASSERT_TRUE((*link)->write(hex("02")));  // the queue is full now
    auto started = Clock::now();
    give_up_at = started + 100ms;
    auto third = (*link)->write(hex("03"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, orvane::io::Kind::Cancelled);
    EXPECT_LT(Clock::now() - started, 1s);
    started = Clock::now();
    link->reset();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(world->calls(Op::Write), 1);  // the queued write went with the link
}

TEST_F(Fixture, ConnectByAddress) {
    world->add_adapter({});
    auto known = r10();
    known.known = true;
    world->add_peripheral(known);
    auto link = BleTransport::connect(::ble::fake::make_manager(world), "aa:bb:cc:dd:ee:ff", settings());
    ASSERT_TRUE(link.has_value()) << link.error().text();
    EXPECT_EQ(world->calls(::ble::fake::Op::StartScan), 0);
    auto other = BleTransport::connect(::ble::fake::make_manager(world), "aa:bb:cc:dd:ee:f", settings());
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().code, error::Code::DeviceNotFound);
}

// Links made through one manager never share a device: a held R10 is passed over (not even
// connected, let alone released) until its link ends; a held address is not found. Each search
// that passes it over is told who holds it.
TEST_F(Fixture, AHeldR10IsPassedOverUntilItsLinkEnds) {
    world->add_adapter({});
    auto known = r10();
    known.known = true;
    world->add_peripheral(known);
    const auto manager = ::ble::fake::make_manager(world);
    auto as_holder = settings();
    as_holder.claimant.holder = "r10.0";
    auto holder = BleTransport::auto_connect(manager, as_holder);
    ASSERT_TRUE(holder.has_value()) << holder.error().text();

    std::vector<::ble::Held> held;
    auto searching = settings();
    searching.claimant = {"r10.1", [&held](const ::ble::Held& h) { held.push_back(h); }};
    auto second = BleTransport::auto_connect(manager, searching);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, error::Code::DeviceNotFound);
    auto by_address = BleTransport::connect(manager, "aa:bb:cc:dd:ee:ff", searching);
    ASSERT_FALSE(by_address.has_value());
    EXPECT_EQ(by_address.error().code, error::Code::DeviceNotFound);
    ASSERT_GE(held.size(), 2u);  // once per pass over the held R10
    for (const auto& h : held) {
        EXPECT_EQ(h.address, kId);
        EXPECT_EQ(h.holder, "r10.0");
    }
    EXPECT_EQ(held[0].name, "Approach R10");
    EXPECT_EQ(world->calls(::ble::fake::Op::Connect), 1);
    EXPECT_EQ(world->calls(::ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world->connected(kId));

    // Another R10 appears: the next search takes that one.
    world->add_peripheral(r10("01:00:00:00:00:02"));
    second = BleTransport::auto_connect(manager, settings());
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ((*second)->address(), "01:00:00:00:00:02");

    // The holder's link ends: its device is free again.
    holder->reset();
    auto third = BleTransport::auto_connect(manager, settings());
    ASSERT_TRUE(third.has_value()) << third.error().text();
    EXPECT_EQ((*third)->address(), kId);
}

// A device that was connected before the link (by another program) stays connected whatever
// becomes of the link: a failed set-up only ends the attempt, and dropping the link lets go
// without a disconnect.
TEST_F(Fixture, ADeviceConnectedBeforeIsNeverDisconnected) {
    world->add_adapter({});
    auto known = r10();
    known.known = true;
    world->add_peripheral(known);
    auto elsewhere = ::ble::fake::make_manager(world)->adapters(2s).value().front()->peripherals(2s).value().front();
    ASSERT_TRUE(elsewhere->connect(2s));

    world->inject({.op = ::ble::fake::Op::Subscribe,
                   .error = ::ble::Error{::ble::Code::Other, "org.bluez.Error.InProgress"}});
    auto failed = connect();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "bluetooth: failed: org.bluez.Error.InProgress");
    auto link = connect();
    ASSERT_TRUE(link.has_value()) << link.error().text();
    link->reset();
    EXPECT_EQ(world->calls(::ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world->connected(kId));
}

}  // namespace
}  // namespace palvory::transport
