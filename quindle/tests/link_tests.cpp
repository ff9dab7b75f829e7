// The Square link and the device search over the in-process fake Bluetooth world, with a
// scripted Omni.

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "testing/wait.hpp"
#include "ble/tests/give_up.hpp"
#include "ble/src/fake/central.hpp"
#include "quindle/src/ble.hpp"
#include "quindle/src/client.hpp"
#include "quindle/src/transport.hpp"
#include "quindle/tests/omni.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quindle;
using quindle::testing::Omni;
using quindle::testing::OmniSpec;
using transport::BleTransport;
using Clock = std::chrono::steady_clock;
using Op = ::ble::fake::Op;

// Limits short enough that a test which waits for one to run out still ends quickly. Fields not
// set here, such as release and queue_limit, keep their defaults until a test sets them before it
// connects.
transport::LinkTimings fast() {
    transport::LinkTimings t;
    t.init = 2s;
    t.connect = 2s;
    t.op = 1s;
    t.connect_release = 200ms;
    t.settle = 5ms;
    t.power_wait = 200ms;
    t.power_poll = 20ms;
    t.search = 400ms;
    t.search_pause = 20ms;
    t.name_window = 200ms;
    t.name_poll = 20ms;
    return t;
}

using wrenfold::testing::eventually;

// Counts this process's threads by the name Linux shows in each task's comm file. A thread that
// ends between the listing and the open gives no line and is not counted, and a /proc that can't
// be opened gives 0. The kernel cuts names to 15 characters, so a longer name would never match.
int threads_named(const std::string& name) {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) ++n;
        }
        closedir(d);
    }
    return n;
}

// A fresh fake world with the one adapter hci0, and a host whose backend makes managers on that
// world. Tests add their peripherals, connect through the host, and then judge the link by what
// the world counted. Since each test has its own world, the counts start at zero.
struct LinkTest : ::testing::Test {
    std::shared_ptr<::ble::fake::World> world = std::make_shared<::ble::fake::World>();
    transport::LinkTimings timings = fast();
    std::shared_ptr<transport::LinkHost> host;

    LinkTest() {
        world->add_adapter({.id = "hci0"});
        // The lambda holds its own copy of the world pointer. A test that puts another world in
        // the fixture must therefore call use_backend again, or the host goes on using the first
        // one.
        use_backend([w = world]() -> ::ble::Result<std::shared_ptr<::ble::Manager>> {
            return ::ble::fake::make_manager(w);
        });
    }

    // A new host for the later connects, with nothing parked.
    void use_backend(transport::BackendFactory backend) {
        // A failed ASSERT returns only from this function, which has to return void for it, and
        // leaves the previous host in place.
        auto made = transport::LinkHost::make(std::move(backend));
        ASSERT_TRUE(made) << made.error().text();
        host = std::move(*made);
    }

    // Uses the host and timings as they are at the call, so a test changes them beforehand. A
    // missing pin takes whichever matching device the search finds.
    tl::expected<std::unique_ptr<BleTransport>, error::Error> connect(std::optional<std::string> pin = std::nullopt) {
        return quindle::link::connect(host, pin, timings);
    }
    // Folds both outcomes into one string, so that a connect which succeeds against expectation
    // fails the comparison and shows up as "connected".
    static std::string text(const tl::expected<std::unique_ptr<BleTransport>, error::Error>& r) {
        return r ? std::string("connected") : r.error().text();
    }
};

TEST_F(LinkTest, ConnectsAndCarriesASession) {
    Omni omni(world);
    // The pin is trimmed and compared without regard to case: it still finds the device, whose
    // address is reported in capitals.
    auto link = connect(" aa:bb:cc:dd:ee:01 ");
    ASSERT_TRUE(link) << text(link);
    EXPECT_EQ((*link)->name(), "SquareGolf 12AB");
    EXPECT_EQ((*link)->address(), "AA:BB:CC:DD:EE:01");
    EXPECT_TRUE((*link)->is_connected());
    EXPECT_TRUE(world->subscribed(omni.spec().id, transport::evt_uuid));

    client::Client c(std::move(*link));
    auto first = c.poll();
    // Two layers are checked before the double dereference below: the poll may have failed, or it
    // may have succeeded with no event.
    ASSERT_TRUE(first && *first) << (first ? "nothing" : first.error().text());
    const auto info = std::get<client::event::DeviceInfo>(**first);
    EXPECT_EQ(info.model, "Omni");
    EXPECT_EQ(info.firmware.lm, "5.6.7");
    EXPECT_EQ(info.id, "SQ-0042");
    std::optional<client::Event> event;
    // The state arrives as a notification that answers the heartbeat, so several polls may come
    // back empty before it is there.
    ASSERT_TRUE(eventually([&] {
        auto r = c.poll();
        if (r && *r) event = **r;
        return event.has_value();
    }));
    EXPECT_EQ(std::get<client::event::DeviceState>(*event).state.kind, protocol::DeviceState::Kind::Detect);
    // Reading the device info writes no command, so just these two remain. The scripted device
    // leaves 0x86 unanswered and replies to 0x83 with its state.
    EXPECT_EQ(omni.opcodes(), (std::vector<std::uint8_t>{0x86, 0x83}));
}

TEST_F(LinkTest, OneHostServesEveryLink) {
    Omni a(world);
    Omni b(world, OmniSpec{.id = "AA:BB:CC:DD:EE:02", .name = "SquareGolf 34CD"});
    // Begins as an error: a default-constructed result would hold a null link and pass the
    // ASSERT_TRUE below even if the thread had never assigned it.
    tl::expected<std::unique_ptr<BleTransport>, error::Error> first = tl::unexpected(error::Error::not_found());
    std::thread other([&] { first = connect("AA:BB:CC:DD:EE:01"); });
    auto second = connect("squaregolf 34cd");
    // The join has to come before `first` is read, as nothing else orders the other thread's write
    // with the checks here.
    other.join();
    ASSERT_TRUE(first) << text(first);
    ASSERT_TRUE(second) << text(second);
    EXPECT_EQ((*second)->address(), "AA:BB:CC:DD:EE:02");
    // Both links are still alive here, so the number of workers belongs to the host and does not
    // grow with its links.
    EXPECT_EQ(threads_named("quindle-ble"), transport::LinkHost::worker_count);
}

TEST_F(LinkTest, NotFoundParksTheAdapterForTheNextAttempt) {
    const auto started = Clock::now();
    auto r = connect();
    EXPECT_EQ(text(r), "no Square Golf device found");
    // Without a match the search runs for its full 400 ms; it does not stop at the first empty
    // listing.
    EXPECT_GE(Clock::now() - started, timings.search);
    EXPECT_EQ(world->calls(Op::Adapters), 1);
    EXPECT_EQ(world->scanning("hci0"), 0);  // the scan was stopped

    // A connect that fails parks it too; neither retry runs "Bluetooth init" again.
    Omni omni(world);
    // The error is used up by one Connect, which is why the attempt after it succeeds with the
    // same device.
    world->inject({.op = Op::Connect, .error = ::ble::Error{::ble::Code::Other, "refused"}});
    EXPECT_EQ(text(connect()), "connect: failed: refused");
    EXPECT_TRUE(connect());
    EXPECT_EQ(world->calls(Op::Adapters), 1);
}

TEST_F(LinkTest, PoweredOffDropsTheAdapter) {
    world->set_power("hci0", ::ble::PowerState::Off);
    EXPECT_EQ(text(connect()), "Bluetooth is powered off");
    EXPECT_EQ(text(connect()), "Bluetooth is powered off");
    // A powered-off adapter is not kept, unlike one whose search found nothing: each of the two
    // attempts lists the adapters again.
    EXPECT_EQ(world->calls(Op::Adapters), 2);
}

// A refusal by the stack carries the name of the step that met it, while an empty adapter list is
// an outcome of its own and has no such prefix.
TEST_F(LinkTest, InitFailuresAreLabelled) {
    world->deny_permission();
    EXPECT_EQ(text(connect()), "Bluetooth init: Bluetooth permission denied for this application");
    world->deny_permission(false);
    auto empty = std::make_shared<::ble::fake::World>();
    use_backend([empty]() -> ::ble::Result<std::shared_ptr<::ble::Manager>> {
        return ::ble::fake::make_manager(empty);
    });
    EXPECT_EQ(text(connect()), "no Bluetooth adapter found");
}

TEST_F(LinkTest, UndeterminedPowerProceedsAfterTheWait) {
    world->set_power_sequence("hci0", {::ble::PowerState::Undetermined});
    Omni omni(world);
    const auto started = Clock::now();
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    // Undetermined is not taken for off. The link waits the whole 200 ms for a clear answer and
    // then searches anyway; the lower bound shows that it did wait.
    EXPECT_GE(Clock::now() - started, timings.power_wait);
}

TEST_F(LinkTest, AllZeroAddressFallsBackToTheIdentifier) {
    // A default-constructed Address counts as having none, so the link reports the peripheral's
    // identifier in its place.
    Omni omni(world, OmniSpec{.id = "omni-without-address", .address = ::ble::Address{}});
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    EXPECT_EQ((*link)->address(), "omni-without-address");
}

TEST_F(LinkTest, SearchPassesOverSlowAndForeignPeripherals) {
    world->add_peripheral({.id = "11:11:11:11:11:11", .name = "SquareGolf slow"});
    // The 3 s delay outlasts the whole 400 ms search, so the right device can only be found in
    // time if the search does not wait for this answer before it looks at the others.
    world->inject({.op = Op::Properties, .target = "11:11:11:11:11:11", .delay = 3s, .times = -1});
    // A name that starts with "Omni" is not enough for a match. The device below bears nearly the
    // same name and is accepted for its manufacturer data.
    world->add_peripheral({.id = "22:22:22:22:22:22", .name = "Omni [Other]"});
    // Matched by its model data only: its name is read again for the window, then kept.
    Omni omni(world, OmniSpec{.name = "Omni", .manufacturer_data = {{0xFFFF, {'0', '3', '0', '0', 'A'}}}});
    const auto started = Clock::now();
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    EXPECT_EQ((*link)->name(), "Omni");
    EXPECT_EQ((*link)->address(), "AA:BB:CC:DD:EE:01");
    EXPECT_GE(Clock::now() - started, timings.name_window);
}

TEST_F(LinkTest, BlankPinMatchesNothing) {
    Omni omni(world);
    // A pin that is blank after trimming is not the same as no pin: the device is there and an
    // unpinned search would take it, but the blank one must find nothing.
    EXPECT_EQ(text(connect(" \t")), "no Square Golf device found");
}

TEST_F(LinkTest, CancelEndsTheSearchPromptly) {
    // Long enough that only the stop can explain an end within 1 s.
    timings.search = 20s;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto started = Clock::now();
    // The waiter is called with the descriptor that signals an answer and the time to wait until;
    // returning false gives up. This one ignores the descriptor and sleeps in 1 ms steps, so it
    // notices the stop almost at once.
    auto r = quindle::link::connect(host, std::nullopt, timings, [&](int, Clock::time_point deadline) {
        while (!stop && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return !stop;
    });
    stopper.join();
    EXPECT_FALSE(r);
    EXPECT_LT(Clock::now() - started, 1s);
}

// The owner stops waiting while the device leaves its Connect unanswered: the connect gives up
// at once and cancels the Connect at the stack, which sends nothing more (the cancel is the
// release), and the adapter is parked for the next attempt.
TEST_F(LinkTest, CancelEndsAHangingConnectAndCancelsItAtTheStack) {
    Omni omni(world);
    timings.connect = 30s;
    // With 60 s for the answer and 30 s for the time-out, nothing but the owner's give-up at 300
    // ms can end this Connect early.
    world->inject({.op = Op::Connect, .delay = 60s});
    const auto give_up = Clock::now() + 300ms;
    auto r = quindle::link::connect(host, std::nullopt, timings, [&](int answer, Clock::time_point deadline) {
        pollfd p{answer, POLLIN, 0};
        const auto until = std::min(deadline, give_up);
        // Rounded up, because a rest of 0.4 ms cut to 0 would make poll return at once and the
        // wait spin. The max below matters too: a negative time-out would let poll wait without
        // end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        (void)::poll(&p, answer < 0 ? 0 : 1, static_cast<int>(std::max<long>(left, 0)));
        return Clock::now() < give_up;
    });
    const auto late = Clock::now() - give_up;
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r), "connect: cancelled");
    EXPECT_LT(late, 1s);
    // The cancel may reach the stack after connect has returned, so the count is awaited rather
    // than read once.
    EXPECT_TRUE(eventually([&] { return world->cancelled_connects() == 1; }));
    EXPECT_EQ(world->calls(Op::Disconnect), 1);
    EXPECT_FALSE(world->connected(omni.spec().id));
    EXPECT_EQ(world->calls(Op::Adapters), 1);
    EXPECT_TRUE(connect());
    EXPECT_EQ(world->calls(Op::Adapters), 1);  // the parked adapter
}

// Every call the link makes on the stack, in the search, the connect and the session, waits
// through the owner's waiter: one left unanswered ends at once when the owner stops waiting.
TEST_F(LinkTest, EveryCallLeftUnansweredEndsAtOnceWhenTheOwnerGivesUp) {
    Omni omni(world);
    timings.init = timings.op = timings.connect = 30s;  // only the owner ends a call
    // Pairs the call left hanging with the text the connect must then end in. Adapters has to be
    // tried while the host has no parked adapter: once one is parked a connect skips that call,
    // and the injected delay would go unused.
    const std::vector<std::pair<Op, std::string>> calls{
        {Op::Adapters, "Bluetooth init: cancelled"},
        {Op::PowerState, "adapter state: cancelled"},
        {Op::StartScan, "scan: cancelled"},
        {Op::Peripherals, "no Square Golf device found"},  // the search ends as it does when stopped
        {Op::Properties, "no Square Golf device found"},
        {Op::IsConnected, "connect: cancelled"},
        {Op::Discover, "discover: cancelled"},
        {Op::Subscribe, "subscribe: cancelled"},
    };
    for (const auto& [op, failure] : calls) {
        world->inject({.op = op, .delay = 60s});
        // The owner stops waiting once the call is made, however long the steps before it took.
        const int before = world->calls(op);
        std::optional<Clock::time_point> stopped;
        // Gives up as soon as the world has counted the call under test, and lets earlier steps
        // run their course. It returns true both when an answer is ready and when the deadline has
        // passed, leaving it to the link to tell the two apart.
        const ::ble::Waiter owner = [&](int answer, Clock::time_point deadline) {
            for (;;) {
                if (world->calls(op) > before) {
                    if (!stopped) stopped = Clock::now();
                    return false;
                }
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return true;
                pollfd p{answer, POLLIN, 0};
                // The descriptor signals answers, not a rise in the call count, so the wait is cut
                // into slices of at most 5 ms to look at the count in between.
                if (::poll(&p, answer < 0 ? 0 : 1, static_cast<int>(std::min<long long>(left, 5))) > 0) return true;
            }
        };
        EXPECT_EQ(text(quindle::link::connect(host, std::nullopt, timings, owner)), failure) << ::ble::fake::to_string(op);
        // Proves that the hanging call was really made. Two rows expect the same text as any
        // search that finds nothing, so the text alone would not show it.
        ASSERT_TRUE(stopped) << ::ble::fake::to_string(op);
        EXPECT_LT(Clock::now() - *stopped, 1s) << ::ble::fake::to_string(op);
    }
    // Discover and Subscribe fail after the device has been connected, so those attempts must also
    // have released it.
    EXPECT_FALSE(world->connected(omni.spec().id));

    // The session's writes and reads, through the same waiter.
    ::ble::testing::GiveUp owner;
    // The same waiter serves the writes and reads made after the connect, which is how the later
    // give_up_at calls can end them.
    auto link = quindle::link::connect(host, std::nullopt, timings, owner.waiter());
    ASSERT_TRUE(link) << text(link);
    const std::vector<std::uint8_t> command{0x00, 0x83, 0x01, 0, 0, 0, 0, 0, 0};
    world->inject({.op = Op::Write, .delay = 60s});
    owner.give_up_at(Clock::now() + 100ms);
    auto started = Clock::now();
    auto written = (*link)->write(command);
    ASSERT_FALSE(written);
    // Giving up has its own kind, apart from the TimedOut that an expired limit yields. The limit
    // is still 30 s here, so it plays no part.
    EXPECT_EQ(written.error().kind, orvane::io::Kind::Cancelled);
    EXPECT_EQ(written.error().detail, "write: cancelled");
    EXPECT_LT(Clock::now() - started, 1s);
    world->inject({.op = Op::Read, .delay = 60s});
    owner.give_up_at(Clock::now() + 100ms);
    started = Clock::now();
    auto read = (*link)->read_characteristic(quindle::Uuid{transport::evt_uuid.bytes});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().detail, "read: cancelled");
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST_F(LinkTest, MissingNotificationCharacteristicDropsTheAdapter) {
    Omni omni(world, OmniSpec{.with_evt = false});
    EXPECT_EQ(text(connect()), "EVT characteristic missing");
    EXPECT_FALSE(world->connected(omni.spec().id));  // released
    EXPECT_EQ(text(connect()), "EVT characteristic missing");
    // The device was reached but can't be used, and the adapter is not kept: two attempts list the
    // adapters twice, whereas a refused Connect leaves it parked.
    EXPECT_EQ(world->calls(Op::Adapters), 2);
}

TEST_F(LinkTest, HungOperationTimesOut) {
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    // The answer would come after 3 s and the limit is 1 s, so an end before 2 s shows that the
    // link stopped waiting by itself.
    world->inject({.op = Op::Write, .delay = timings.op * 3});
    const std::uint8_t bytes[9] = {0, 0x83, 1};
    const auto started = Clock::now();
    const auto w = (*link)->write(bytes);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), (IoError{orvane::io::Kind::TimedOut, "write: timed out"}));
    EXPECT_LT(Clock::now() - started, timings.op * 2);
    // The link survives the time-out: an unknown characteristic is still reported as not found,
    // not as a lost connection.
    EXPECT_EQ((*link)->read_characteristic(Uuid::parse("00000000-0000-0000-0000-000000000001")).error(),
              (IoError{orvane::io::Kind::NotFound, "characteristic not found"}));
}

TEST_F(LinkTest, DisconnectionEventDrainsTheQueueAndReleasesNothing) {
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    omni.send(quindle::testing::battery_frame(50, 1));
    omni.send(quindle::testing::battery_frame(60, 1));
    // The world delivers in order: once a later task has run, both values are queued.
    std::atomic<bool> delivered{false};
    world->post([&] { delivered = true; });
    ASSERT_TRUE(eventually([&] { return delivered.load(); }));
    pollfd pfd{(*link)->wake_fd(), POLLIN, 0};
    // With a time-out of 0 poll only looks: the descriptor must already be readable while values
    // are waiting.
    EXPECT_EQ(::poll(&pfd, 1, 0), 1);
    world->disconnect(omni.spec().id);
    // The stream's end and the central's disconnection event come one after the other: only
    // the latter tells the link that it has nothing to release.
    std::atomic<bool> reported{false};
    world->post([&] { reported = true; });
    ASSERT_TRUE(eventually([&] { return reported.load(); }));
    const std::uint8_t bytes[9] = {0, 0x83, 1};
    // The link takes note of the disconnection in its own time, so a few writes may still go
    // through; once one has failed, the exact error can be checked.
    ASSERT_TRUE(eventually([&] { return !(*link)->write(bytes); }));
    EXPECT_EQ((*link)->write(bytes).error(), (IoError{orvane::io::Kind::NotConnected, "device disconnected"}));
    EXPECT_FALSE((*link)->is_connected());
    std::uint8_t buffer[2];
    // Each read takes one notification. The frame is {0x91, 50, 1}, so a buffer of two gets 0x91
    // and 50, and the third byte is dropped rather than kept for the next read.
    EXPECT_EQ((*link)->read(buffer), 2u);  // cut to the buffer
    EXPECT_EQ(buffer[1], 50);
    EXPECT_EQ((*link)->read(buffer), 2u);
    EXPECT_EQ(buffer[1], 60);
    // Zero bytes mark the end, and come only after both queued values have been handed out.
    EXPECT_EQ((*link)->read(buffer), 0u);
    link->reset();
    EXPECT_EQ(world->calls(Op::Disconnect), 0);
}

// Passes the fake adapter through, without its disconnection events.
class QuietAdapter : public ::ble::Adapter {
public:
    explicit QuietAdapter(std::shared_ptr<::ble::Adapter> a) : a_(std::move(a)) {}
    std::string id() const override { return a_->id(); }
    ::ble::Result<::ble::PowerState> power_state(const ::ble::Bound& b) override { return a_->power_state(b); }
    ::ble::Result<void> start_scan(const ::ble::Bound& b) override { return a_->start_scan(b); }
    ::ble::Result<void> stop_scan(const ::ble::Bound& b) override { return a_->stop_scan(b); }
    ::ble::Result<std::vector<std::shared_ptr<::ble::Peripheral>>> peripherals(const ::ble::Bound& b) override {
        return a_->peripherals(b);
    }
    ::ble::Subscription events(::ble::EventHandler h) override {
        // The handler is captured by copy, as it goes on being called after this function has
        // returned. Other events reach it unchanged.
        return a_->events([h](const ::ble::CentralEvent& e) {
            if (!std::holds_alternative<::ble::PeripheralDisconnected>(e)) h(e);
        });
    }

private:
    std::shared_ptr<::ble::Adapter> a_;
};

// Replaces each listed adapter by a QuietAdapter, so a link made through this manager has no way
// to hear of a disconnection except the end of its stream. A failed listing is passed on as it is.
class QuietManager : public ::ble::Manager {
public:
    explicit QuietManager(std::shared_ptr<::ble::Manager> m) : m_(std::move(m)) {}
    ::ble::Result<std::vector<std::shared_ptr<::ble::Adapter>>> adapters(const ::ble::Bound& b) override {
        auto list = m_->adapters(b);
        if (!list) return list;
        for (auto& a : *list) a = std::make_shared<QuietAdapter>(a);
        return list;
    }

private:
    std::shared_ptr<::ble::Manager> m_;
};

TEST_F(LinkTest, StreamEndWithoutEventSendsOneDisconnectOnDrop) {
    use_backend([w = world]() -> ::ble::Result<std::shared_ptr<::ble::Manager>> {
        return std::make_shared<QuietManager>(::ble::fake::make_manager(w));
    });
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    world->disconnect(omni.spec().id);
    std::uint8_t buffer[64];
    ASSERT_TRUE(eventually([&] { return (*link)->read(buffer) == tl::expected<std::size_t, IoError>(0); }));
    link->reset();
    // The stream has ended, but no event said that the device is gone, so the link still owes a
    // release. With the event, as in DisconnectionEventDrainsTheQueueAndReleasesNothing, the count
    // is 0.
    EXPECT_EQ(world->calls(Op::Disconnect), 1);
}

TEST_F(LinkTest, DisconnectOnceThenNothing) {
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    EXPECT_TRUE((*link)->disconnect());
    EXPECT_FALSE(world->connected(omni.spec().id));
    // Succeeds without another call to the stack; the count at the end covers both disconnects and
    // the drop.
    EXPECT_TRUE((*link)->disconnect());
    const std::uint8_t bytes[9] = {0, 0x83, 1};
    EXPECT_EQ((*link)->write(bytes).error(), (IoError{orvane::io::Kind::NotConnected, "device disconnected"}));
    std::uint8_t buffer[64];
    EXPECT_EQ((*link)->read(buffer), 0u);
    link->reset();
    EXPECT_EQ(world->calls(Op::Disconnect), 1);
}

// A link let go with its Disconnect unanswered within the release time-out goes on reading
// the device, still connected, and holds it from other links, until the device is reported
// disconnected; dropping it then sends no second Disconnect. A Disconnect that is answered ends
// the link.
TEST_F(LinkTest, ReleaseReadsOnUntilTheDeviceIsReportedDisconnected) {
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "Disconnect answered" : "Disconnect answered after 1 s");
        // Each pass gets its own world and host, so that the Disconnect counts start again from
        // zero.
        world = std::make_shared<::ble::fake::World>();
        world->add_adapter({.id = "hci0"});
        // The later connects share this manager. Holds on a device are kept per central, so with
        // separate managers the second link would not be told that the first still has it.
        const auto manager = ::ble::fake::make_manager(world);
        use_backend([manager]() -> ::ble::Result<std::shared_ptr<::ble::Manager>> { return manager; });
        timings.release = 300ms;
        Omni omni(world);
        auto link = connect();
        ASSERT_TRUE(link) << text(link);
        auto& l = **link;
        if (!answered) world->inject({.op = Op::Disconnect, .delay = 1s});
        std::vector<std::uint8_t> during;
        bool sent = false;
        std::uint8_t buffer[64];
        const auto began = Clock::now();
        // The waiter does the owner's work while release waits: it sends one battery frame on its
        // first call, then watches the answer and the link's own descriptor together. It never
        // gives up, so release ends by the answer or by its 300 ms limit.
        l.release([&](int answer, Clock::time_point deadline) {
            if (!std::exchange(sent, true)) omni.send(quindle::testing::battery_frame(50, 1));
            pollfd fds[2] = {{answer, POLLIN, 0}, {l.wake_fd(), POLLIN, 0}};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            (void)::poll(fds, 2, static_cast<int>(std::max<long>(left, 0)));
            if (fds[1].revents != 0) {
                if (auto r = l.read(buffer); r && *r > 1) during.push_back(buffer[1]);
            }
            return true;
        });
        EXPECT_EQ(world->calls(Op::Disconnect), 1);
        const std::uint8_t bytes[9] = {0, 0x83, 1};
        // Writes are refused once release has returned, even in the pass where the device is still
        // connected.
        EXPECT_EQ(l.write(bytes).error(), (IoError{orvane::io::Kind::NotConnected, "device disconnected"}));
        if (answered) {
            EXPECT_FALSE(world->connected(omni.spec().id));
            ASSERT_TRUE(eventually([&] { return l.read(buffer) == tl::expected<std::size_t, IoError>(0); }));
        } else {
            EXPECT_GE(Clock::now() - began, 300ms);
            EXPECT_EQ(during, (std::vector<std::uint8_t>{50}));
            omni.send(quindle::testing::battery_frame(60, 1));
            // Sent after release returned, so its arrival shows that reading goes on without the
            // owner waiting in release.
            ASSERT_TRUE(eventually([&] {
                const auto r = l.read(buffer);
                return r && *r > 1 && buffer[1] == 60;
            }));
            // This search uses its full 400 ms after the 300 ms of release, so it ends at about
            // 700 ms, while the Disconnect is still due at 1 s and the device is still held.
            EXPECT_EQ(text(connect(" aa:bb:cc:dd:ee:01 ")), "no Square Golf device found");
            // The Disconnect carried out at last.
            ASSERT_TRUE(eventually([&] { return l.read(buffer) == tl::expected<std::size_t, IoError>(0); }));
        }
        link->reset();
        EXPECT_EQ(world->calls(Op::Disconnect), 1);
        EXPECT_TRUE(connect(" aa:bb:cc:dd:ee:01 ")) << "the device is free again";
    }
}

TEST_F(LinkTest, DroppedLinkReleasesTheDevice) {
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    link->reset();
    // No disconnect was asked for: destroying the link sends it.
    EXPECT_EQ(world->calls(Op::Disconnect), 1);
    EXPECT_FALSE(world->connected(omni.spec().id));
}

TEST_F(LinkTest, UnreadNotificationsBeyondTheLimitEndTheLink) {
    timings.queue_limit = 4;
    Omni omni(world);
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    // Far more than the limit: the reads below, which look for the overflow, take some too.
    for (std::uint8_t i = 0; i < 64; ++i) omni.send(quindle::testing::battery_frame(i, 1));
    std::uint8_t buffer[64];
    // Reads may first return values queued before the overflow; those are passed over until the
    // error appears.
    ASSERT_TRUE(eventually([&] {
        const auto r = (*link)->read(buffer);
        return !r && r.error().kind == orvane::io::Kind::Other;
    }));
    // The error stays: a further read reports it again instead of going back to the queue.
    EXPECT_EQ((*link)->read(buffer).error().text(), "read: more than 4 notifications left unread");
}

// Links made through one central never share a device: a held device is passed over by a
// search, with or without a pin, until its link ends (disconnected or dropped).
TEST_F(LinkTest, AHeldDeviceIsPassedOverUntilItsLinkEnds) {
    const auto manager = ::ble::fake::make_manager(world);
    use_backend([manager]() -> ::ble::Result<std::shared_ptr<::ble::Manager>> { return manager; });
    Omni omni(world);
    auto holder = quindle::link::connect(host, std::nullopt, timings, {}, {.holder = "square.0"});
    ASSERT_TRUE(holder) << text(holder);
    std::optional<::ble::Held> held;
    // The callback is told which device was passed over and who holds it, so a search that finds
    // nothing can still explain why.
    const ::ble::Claimant searching{"square.1", [&held](const ::ble::Held& h) { held = h; }};
    EXPECT_EQ(text(quindle::link::connect(host, std::nullopt, timings, {}, searching)), "no Square Golf device found");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->address, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(held->holder, "square.0");
    EXPECT_EQ(held->name, "SquareGolf 12AB");
    EXPECT_EQ(text(connect(" aa:bb:cc:dd:ee:01")), "no Square Golf device found");
    // The two failed searches left the held device alone: the one Connect is the holder's.
    EXPECT_EQ(world->calls(Op::Connect), 1);
    EXPECT_EQ(world->calls(Op::Disconnect), 0);
    EXPECT_TRUE((*holder)->is_connected());

    Omni other(world, OmniSpec{.id = "AA:BB:CC:DD:EE:02", .name = "SquareGolf 34CD"});
    auto second = connect();
    ASSERT_TRUE(second) << text(second);
    EXPECT_EQ((*second)->address(), "AA:BB:CC:DD:EE:02");

    EXPECT_TRUE((*second)->disconnect());
    // Disconnecting frees the device although the `second` object still exists. The link made here
    // is a temporary and lets go at the end of the statement.
    EXPECT_TRUE(connect("AA:BB:CC:DD:EE:02"));
    holder->reset();
    EXPECT_TRUE(connect("AA:BB:CC:DD:EE:01"));
}

// A device that was connected before the link (by another program) stays connected whatever
// becomes of the link: a failed set-up only ends the attempt, and neither disconnect nor
// dropping the link sends anything.
TEST_F(LinkTest, ADeviceConnectedBeforeIsNeverDisconnected) {
    Omni omni(world, OmniSpec{.known = true});
    // Goes straight to the fake stack, past the host, to play the other program. No scan is
    // started, so the device has to be listed as one already known.
    auto elsewhere = ::ble::fake::make_manager(world)->adapters(1s).value().front()->peripherals(1s).value();
    ASSERT_EQ(elsewhere.size(), 1u);
    ASSERT_TRUE(elsewhere.front()->connect(1s));

    // Fails after the connection step, where a link that had connected the device itself would
    // have to release it.
    world->inject({.op = Op::Subscribe, .error = ::ble::Error{::ble::Code::Other, "org.bluez.Error.InProgress"}});
    EXPECT_EQ(text(connect()), "subscribe: failed: org.bluez.Error.InProgress");
    auto link = connect();
    ASSERT_TRUE(link) << text(link);
    EXPECT_TRUE((*link)->disconnect());
    link->reset();
    // Covers the failed set-up, the disconnect, which reports success, and the drop.
    EXPECT_EQ(world->calls(Op::Disconnect), 0);
    EXPECT_TRUE(world->connected(omni.spec().id));
}

}  // namespace
