// The in-process fake central, played through the interface as a device link uses it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ble/src/fake/central.hpp"
#include "ble/tests/give_up.hpp"
#include "ble/tests/profile.hpp"
#include "ble/tests/recorder.hpp"

namespace ble {
namespace {

using namespace std::chrono_literals;
using fake::Op;
using testing::eventually;
using testing::Recorder;
using namespace testing;

// Bounds calls that are expected to answer. It also lies well past the 50 ms and 100 ms give-up
// times used below, so those calls end as Cancelled before the deadline could make them TimedOut.
constexpr Timeout kWait = 2s;

// GoogleTest builds a new fixture for each test, so scripted devices, injected faults and call
// counts never carry over from one test to the next.
class FakeCentralTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a body can use `adapter` without
    // checking it.
    void SetUp() override {
        // hci1 goes in first on purpose: the listing has to sort for hci0 to come out in front.
        world->add_adapter({.id = "hci1"});
        world->add_adapter({.id = "hci0"});
        world->add_peripheral(r10());
        world->add_peripheral({.id = "11:22:33:44:55:66", .manufacturer_data = {{0x0059, {1, 2}}}});
        auto adapters = manager->adapters(kWait);
        ASSERT_TRUE(adapters) << adapters.error().text();
        // This is hci0, and the tests that pass "hci0" to the world rely on it being the adapter
        // they hold.
        adapter = adapters->front();
    }

    // Scans, finds the R10, connects and discovers it.
    std::shared_ptr<Peripheral> connected_r10() {
        // The scan has to come first, since the R10 is not scripted as known and would not be
        // listed without it. ASSERT macros return void and cannot be used in a function that
        // returns a value, hence EXPECT.
        EXPECT_TRUE(adapter->start_scan(kWait));
        auto list = adapter->peripherals(kWait);
        EXPECT_TRUE(list);
        // SetUp scripts the R10 before the other device and the list keeps script order, so the
        // front entry is the R10.
        auto p = list->front();
        EXPECT_TRUE(p->connect(kWait));
        EXPECT_TRUE(p->discover_services(kWait));
        return p;
    }

    // Looks only among what the peripheral already lists, so services must have been discovered
    // first. A missing UUID marks the test failed and yields a default Characteristic, and the
    // test carries on.
    Characteristic characteristic(Peripheral& p, Uuid u) {
        for (auto& c : p.characteristics()) {
            if (c.uuid == u) return c;
        }
        ADD_FAILURE() << "no characteristic " << u.to_string();
        return {};
    }

    // Members are initialised in declaration order, so the world must stay above the manager that
    // is built from it.
    std::shared_ptr<fake::World> world = std::make_shared<fake::World>();
    std::shared_ptr<Manager> manager = fake::make_manager(world);
    std::shared_ptr<Adapter> adapter;
};

TEST_F(FakeCentralTest, ListsAdaptersSortedAndPeripheralsSeenByTheScanInScriptOrder) {
    auto adapters = manager->adapters(kWait);
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters->size(), 2u);
    EXPECT_EQ((*adapters)[0]->id(), "hci0");
    EXPECT_EQ((*adapters)[1]->id(), "hci1");

    // Added after SetUp's two devices, so it holds third place in the script although it is the
    // first to be listed.
    world->add_peripheral({.id = "01:02:03:04:05:06", .known = true});
    auto before = adapter->peripherals(kWait);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 1u);  // only the known one before a scan
    EXPECT_EQ((*before)[0]->id_text(), "01:02:03:04:05:06");

    // Declared before the subscription so that it is destroyed after it: the callback writes into
    // this recorder. The other tests keep the same order.
    Recorder<CentralEvent> events;
    auto sub = adapter->events([&](const CentralEvent& e) { events.push(e); });
    ASSERT_TRUE(adapter->start_scan(kWait));
    // Discoveries arrive through the callback rather than with start_scan's result, so the test
    // waits for both unknown devices before it looks at the first.
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(std::get<PeripheralDiscovered>(events.items()[0]).id.value, kR10);

    auto after = adapter->peripherals(kWait);
    ASSERT_TRUE(after);
    std::vector<std::string> ids;
    for (auto& p : *after) ids.push_back(p->id_text());
    // The known device moves from sole entry to last: the order is that of the script, not of when
    // each device became visible.
    EXPECT_EQ(ids, (std::vector<std::string>{kR10, "11:22:33:44:55:66", "01:02:03:04:05:06"}));
    EXPECT_EQ(world->scanning("hci0"), 1);
    ASSERT_TRUE(adapter->stop_scan(kWait));
    EXPECT_EQ(world->scanning("hci0"), 0);
}

TEST_F(FakeCentralTest, PropertiesKeepNameAddressAndManufacturerEntries) {
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto list = adapter->peripherals(kWait);
    ASSERT_TRUE(list);
    auto r10_props = (*list)[0]->properties(kWait);
    // Two layers are checked: the outer result says the call worked, the inner optional says the
    // stack has properties for this device.
    ASSERT_TRUE(r10_props && *r10_props);
    EXPECT_EQ((*r10_props)->local_name, "Approach R10");
    EXPECT_EQ((*r10_props)->address.to_string(), kR10);
    ASSERT_TRUE((*r10_props)->manufacturer_data.contains(0x0087));  // an empty entry is an entry
    EXPECT_TRUE((*r10_props)->manufacturer_data.at(0x0087).empty());

    auto other = (*list)[1]->properties(kWait);
    ASSERT_TRUE(other && *other);
    EXPECT_FALSE((*other)->local_name);
    EXPECT_FALSE((*other)->manufacturer_data.contains(0x0087));
    EXPECT_EQ((*other)->manufacturer_data.at(0x0059), (Bytes{1, 2}));

    world->remove_peripheral("11:22:33:44:55:66");
    // The handle outlives the device it names. Asking about a removed device is no error: the call
    // succeeds and the inner optional is empty.
    auto gone = (*list)[1]->properties(kWait);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(FakeCentralTest, WritesAreRecordedWithTheirTypeAndTheFlagsAreEnforced) {
    auto p = connected_r10();
    // In the profile kNotify takes writes with response and kData takes writes without, so each
    // characteristic accepts exactly one of the two types.
    const Bytes reg{0x00, 0x01}, data{0xAA};
    ASSERT_TRUE(p->write(characteristic(*p, kNotify), reg, WriteType::WithResponse, kWait));
    ASSERT_TRUE(p->write(characteristic(*p, kData), data, WriteType::WithoutResponse, kWait));

    // The same two characteristics with the types swapped: both writes are refused by the flags,
    // although the link is up.
    auto refused = p->write(characteristic(*p, kNotify), reg, WriteType::WithoutResponse, kWait);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Code::Other);
    EXPECT_FALSE(p->write(characteristic(*p, kData), data, WriteType::WithResponse, kWait));

    // Four writes were tried and two are listed, so a refused write leaves no record.
    EXPECT_EQ(world->writes(), (std::vector<fake::WriteRecord>{{kR10, kNotify, reg, WriteType::WithResponse},
                                                               {kR10, kData, data, WriteType::WithoutResponse}}));
    // The profile scripts {0x01} as the initial value, so reading {0x00, 0x01} can only come from
    // the accepted write.
    auto value = p->read(characteristic(*p, kNotify), kWait);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, reg);  // a write changes what a read returns
}

TEST_F(FakeCentralTest, ReactionsAndScriptedValuesArriveInOrderAfterSubscribing) {
    // This reaction matches one exact value, while the one after it runs for any write to kData
    // and answers with the number of bytes written. A write that fits both triggers both, in the
    // order they were registered.
    world->on_write(kR10, kData, {0x01}, {{kNotify, {0x10}}, {kNotify, {0x11}}});
    world->on_write(kR10, kData, [](const Bytes& written) {
        return std::vector<Notification>{{kNotify, {static_cast<std::uint8_t>(written.size())}}};
    });
    auto p = connected_r10();
    Recorder<Notification> got;
    // Opening the stream does not subscribe at the device. The stream is opened first so that
    // nothing sent after subscribe can be missed.
    auto stream = p->notifications([&](const Notification& n) { got.push(n); }, [&] { got.end(); });
    ASSERT_TRUE(stream);

    world->notify(kR10, kNotify, {0xEE});  // not subscribed yet: a device cannot send it
    ASSERT_TRUE(p->subscribe(characteristic(*p, kNotify), kWait));
    ASSERT_TRUE(p->write(characteristic(*p, kData), Bytes{0x01}, WriteType::WithoutResponse, kWait));
    world->notify(kR10, kNotify, {0x20});
    ASSERT_TRUE(p->write(characteristic(*p, kData), Bytes{0x02, 0x03}, WriteType::WithoutResponse, kWait));

    // Five values: writing {0x01} gives 0x10 and 0x11 from the exact match and 0x01 for its
    // length, the direct notify gives 0x20, and the two-byte write fits only the second reaction
    // and gives 0x02. The early 0xEE must not appear.
    ASSERT_TRUE(got.wait_for(5));
    EXPECT_EQ(got.items(), (std::vector<Notification>{{kNotify, {0x10}},
                                                      {kNotify, {0x11}},
                                                      {kNotify, {0x01}},
                                                      {kNotify, {0x20}},
                                                      {kNotify, {0x02}}}));
}

TEST_F(FakeCentralTest, InjectedDisconnectionFiresTheEventEndsTheStreamAndFailsLaterWrites) {
    auto p = connected_r10();
    Recorder<CentralEvent> events;
    auto events_sub = adapter->events([&](const CentralEvent& e) {
        // Other events on this adapter are dropped here, so the first recorded item is sure to
        // hold a PeripheralDisconnected.
        if (std::holds_alternative<PeripheralDisconnected>(e)) events.push(e);
    });
    Recorder<Notification> got;
    auto stream = p->notifications([&](const Notification& n) { got.push(n); }, [&] { got.end(); });
    ASSERT_TRUE(stream);

    world->disconnect(kR10);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(std::get<PeripheralDisconnected>(events.items()[0]).id.value, kR10);
    ASSERT_TRUE(got.wait_end());
    // wait_end returns on one end or more, so the exact count is checked separately.
    EXPECT_EQ(got.ends(), 1);

    // The characteristic is still found after the link is lost, so the error comes from the write
    // itself.
    auto write = p->write(characteristic(*p, kData), Bytes{1}, WriteType::WithoutResponse, kWait);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code, Code::NotConnected);
    // Asking for the state still succeeds and answers false, whereas opening a new stream is an
    // error.
    auto is = p->is_connected(kWait);
    ASSERT_TRUE(is);
    EXPECT_FALSE(*is);
    auto again = p->notifications([](const Notification&) {}, [] {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, Code::NotConnected);
}

TEST_F(FakeCentralTest, HungOperationTimesOutInTimeAndItsLateAnswerIsHarmless) {
    auto p = connected_r10();
    // The answer is due at 600 ms but the read waits only 200 ms. Returning before 400 ms
    // therefore shows that the caller's bound ended the call, not the answer.
    world->inject({.op = Op::Read, .delay = 600ms});
    const auto start = std::chrono::steady_clock::now();
    {
        auto late = p->read(characteristic(*p, kNotify), 200ms);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().code, Code::TimedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    p.reset();  // the caller's side is gone before the answer comes
    // The world runs tasks in due order: this marker runs after the late answer.
    Recorder<int> marker;
    // Posted about 200 ms after the read began, so it falls due near 800 ms, past the answer at
    // 600 ms.
    world->post([&] { marker.push(1); }, 600ms);
    ASSERT_TRUE(marker.wait_for(1));
    auto list = adapter->peripherals(kWait);
    ASSERT_TRUE(list);
    // Neither the timeout nor dropping the caller's handle took the link down, and the count below
    // shows that the read was not retried.
    EXPECT_TRUE((*list)[0]->is_connected(kWait).value_or(false));
    EXPECT_EQ(world->calls(Op::Read), 1);
}

// A Connect given up is cancelled at the stack: the world answers it with a failure at the
// Disconnect, as BlueZ does, and never connects it later. A Disconnect cancels only its own
// device's Connects.
TEST_F(FakeCentralTest, AConnectGivenUpIsCancelledAndNeverCompletes) {
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto list = adapter->peripherals(kWait);
    ASSERT_TRUE(list);
    auto r10 = (*list)[0];
    auto other = (*list)[1];
    world->inject({.op = Op::Connect, .target = kR10, .delay = 500ms});
    world->inject({.op = Op::Connect, .target = "11:22:33:44:55:66", .delay = 300ms});
    // This Connect is due at 300 ms and overlaps the R10's, which is given up at 100 ms, so a
    // cancellation that reached beyond its own device would make it fail.
    std::thread patient([&] { EXPECT_TRUE(other->connect(kWait)); });
    const auto started = std::chrono::steady_clock::now();
    // The waiter captures this object by pointer, so it has to outlive the call that uses it.
    GiveUp impatient(started + 100ms);
    auto r = r10->connect({kWait, impatient.waiter()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
    // Polled because the caller can return before the world has counted the cancellation.
    EXPECT_TRUE(eventually([&] { return world->cancelled_connects() == 1; }));
    patient.join();
    EXPECT_TRUE(world->connected("11:22:33:44:55:66"));
    // The world runs tasks in due order: this marker runs after the cancelled Connect was due.
    Recorder<int> marker;
    // Posted once the other Connect is done, about 300 ms in, so it runs near 800 ms, while the
    // R10's Connect was due at 500 ms.
    world->post([&] { marker.push(1); }, 500ms);
    ASSERT_TRUE(marker.wait_for(1));
    EXPECT_FALSE(world->connected(kR10));
    EXPECT_EQ(world->cancelled_connects(), 1);
}

// Every call waits through the caller's waiter: one the stack leaves unanswered ends at once,
// Cancelled, when the caller stops waiting, whatever the call.
TEST_F(FakeCentralTest, EveryCallLeftUnansweredEndsAtOnceWhenTheCallerGivesUp) {
    // Connecting comes before any fault is injected, because it uses several of the operations
    // that the table below holds up.
    auto p = connected_r10();
    ASSERT_TRUE(p);
    const auto notify = characteristic(*p, kNotify);
    // A success maps to nullopt, which never equals Cancelled, so a call that wrongly succeeds
    // fails the comparison.
    const auto code = [](const auto& result) -> std::optional<Code> {
        if (result) return std::nullopt;
        return result.error().code;
    };
    // One entry for each operation to hold up, paired with the call that issues it. Connect is
    // left to the test above, since giving it up also has to cancel it at the stack. The write
    // uses the type kNotify accepts, so the flags do not refuse it first.
    const std::vector<std::pair<Op, std::function<std::optional<Code>(const Bound&)>>> calls{
        {Op::Adapters, [&](const Bound& b) { return code(manager->adapters(b)); }},
        {Op::PowerState, [&](const Bound& b) { return code(adapter->power_state(b)); }},
        {Op::StartScan, [&](const Bound& b) { return code(adapter->start_scan(b)); }},
        {Op::StopScan, [&](const Bound& b) { return code(adapter->stop_scan(b)); }},
        {Op::Peripherals, [&](const Bound& b) { return code(adapter->peripherals(b)); }},
        {Op::Properties, [&](const Bound& b) { return code(p->properties(b)); }},
        {Op::IsConnected, [&](const Bound& b) { return code(p->is_connected(b)); }},
        {Op::Discover, [&](const Bound& b) { return code(p->discover_services(b)); }},
        {Op::Read, [&](const Bound& b) { return code(p->read(notify, b)); }},
        {Op::Subscribe, [&](const Bound& b) { return code(p->subscribe(notify, b)); }},
        {Op::Write, [&](const Bound& b) { return code(p->write(notify, Bytes{1}, WriteType::WithResponse, b)); }},
    };
    for (const auto& [op, call] : calls) {
        // The times are far apart: give-up at 50 ms, the call's own deadline at 2 s, the answer at
        // 60 s. Only the waiter can end the call within the 500 ms allowed.
        world->inject({.op = op, .delay = 60s});
        const auto started = std::chrono::steady_clock::now();
        GiveUp impatient(started + 50ms);
        EXPECT_EQ(call({kWait, impatient.waiter()}), Code::Cancelled) << fake::to_string(op);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << fake::to_string(op);
        // The waiter was handed a real descriptor, so the call sleeps on something an answer can
        // wake and does not merely sit out its time.
        EXPECT_TRUE(impatient.answered_with_fd()) << fake::to_string(op);
    }
}

// A scan start given up counts for nothing: when the stack starts the scan after all, it is
// stopped, and no scan is left running for nobody.
TEST_F(FakeCentralTest, AScanStartGivenUpIsStoppedWhenTheStackStartsIt) {
    world->inject({.op = Op::StartScan, .delay = 300ms});
    GiveUp impatient(std::chrono::steady_clock::now() + 50ms);
    auto r = adapter->start_scan({kWait, impatient.waiter()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Cancelled);
    // The world runs tasks in due order: this marker runs after the late start.
    Recorder<int> marker;
    // The marker matters because the count is also 0 before the late start. Posted at about 50 ms,
    // it runs near 350 ms, after the start due at 300 ms.
    world->post([&] { marker.push(1); }, 300ms);
    ASSERT_TRUE(marker.wait_for(1));
    // Polled because the stop follows the late start and may still be under way when the marker
    // runs.
    EXPECT_TRUE(eventually([&] { return world->scanning("hci0") == 0; }));
    EXPECT_EQ(world->calls(Op::StartScan), 1);
}

TEST_F(FakeCentralTest, InjectedFailuresHitTheNamedOperationOnlyAsOftenAsAsked) {
    // No count is given, so the failure applies once. The target limits it to the R10.
    world->inject({.op = Op::Connect, .target = kR10, .error = Error{Code::Other, "le-connection-abort-by-local"}});
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto list = adapter->peripherals(kWait);
    ASSERT_TRUE(list);
    auto first = (*list)[0]->connect(kWait);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "failed: le-connection-abort-by-local");
    EXPECT_TRUE((*list)[1]->connect(kWait));  // another target
    EXPECT_TRUE((*list)[0]->connect(kWait));  // once only
}

TEST_F(FakeCentralTest, PermissionDenialFailsEveryOperationWithItsKind) {
    // SetUp already obtained the adapter, so the denial can be checked on an existing handle as
    // well as on a new listing.
    world->deny_permission();
    auto adapters = manager->adapters(kWait);
    ASSERT_FALSE(adapters);
    EXPECT_EQ(adapters.error().code, Code::PermissionDenied);
    auto scan = adapter->start_scan(kWait);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().code, Code::PermissionDenied);
    world->deny_permission(false);
    EXPECT_TRUE(adapter->start_scan(kWait));
}

TEST_F(FakeCentralTest, PowerStatesFollowTheSequenceThenStayAndChangesAreReported) {
    world->set_power_sequence("hci0", {PowerState::Undetermined, PowerState::Off, PowerState::On});
    std::vector<PowerState> read;
    // Each read takes one step of the sequence. The fourth read goes past its three entries and
    // gets the last one again.
    for (int i = 0; i < 4; ++i) read.push_back(adapter->power_state(kWait).value());
    EXPECT_EQ(read, (std::vector<PowerState>{PowerState::Undetermined, PowerState::Off, PowerState::On,
                                              PowerState::On}));

    Recorder<CentralEvent> events;
    auto sub = adapter->events([&](const CentralEvent& e) { events.push(e); });
    // Setting the state directly both raises the event and replaces what later reads return. With
    // the power off, a scan cannot start.
    world->set_power("hci0", PowerState::Off);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(std::get<PowerChanged>(events.items()[0]).state, PowerState::Off);
    EXPECT_EQ(adapter->power_state(kWait).value(), PowerState::Off);
    EXPECT_FALSE(adapter->start_scan(kWait));
}

TEST_F(FakeCentralTest, CallbacksMayDropTheirOwnSubscriptionButNotBlockOnTheBackend) {
    auto p = connected_r10();
    ASSERT_TRUE(p->subscribe(characteristic(*p, kNotify), kWait));
    Recorder<Notification> got;
    Recorder<Code> inner;
    // Lives outside the callback so that the callback can destroy its own subscription while it is
    // running.
    std::optional<Subscription> stream;
    auto opened = p->notifications(
        [&](const Notification& n) {
            got.push(n);
            // A blocking call from the backend's thread fails at once instead of deadlocking.
            auto r = p->is_connected(kWait);
            inner.push(r ? Code::Other : r.error().code);
            stream.reset();
        },
        [] {});
    ASSERT_TRUE(opened);
    // Must happen before the first notify, or the callback would find nothing to reset and the
    // second value would be delivered.
    stream.emplace(std::move(*opened));
    world->notify(kR10, kNotify, {1});
    world->notify(kR10, kNotify, {2});
    ASSERT_TRUE(got.wait_for(1));
    ASSERT_TRUE(inner.wait_for(1));
    EXPECT_EQ(inner.items()[0], Code::Other);
    // The second value went nowhere: the subscription was gone.
    ASSERT_TRUE(p->read(characteristic(*p, kNotify), kWait));
    // The successful read above is a round trip made after both values were sent, which gives a
    // wrongly delivered second value time to show up in this count.
    EXPECT_EQ(got.items().size(), 1u);
}

}  // namespace
}  // namespace ble
