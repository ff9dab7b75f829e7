// The BlueZ backend against the fake org.bluez service on a private dbus-daemon.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ble/src/bluez/manager.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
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

constexpr Timeout kWait = 3s;
const std::string kR10Path = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (auto* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

class BluezTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every wait is bounded; this bounds the test as a whole, so CI never hangs on it
        // (the private daemon dies with the process).
        alarm(60);
        auto started = fake_bluez::PrivateBus::start();
        ASSERT_TRUE(started) << started.error().text();
        bus = std::move(*started);
        world->add_adapter({.id = "hci0"});
        auto spec = r10();
        spec.manufacturer_data[0x0059] = {1, 2};
        // BlueZ hides the GAP service; the backend serves its Device Name from Name.
        spec.services.insert(spec.services.begin(),
                             {generic_access_uuid, {{device_name_uuid, {CharFlag::Read}, {'G', 'A', 'P'}}}});
        world->add_peripheral(spec);
        world->add_peripheral({.id = "11:22:33:44:55:66"});
        auto served = fake_bluez::Service::start(world, bus->address());
        ASSERT_TRUE(served) << served.error().text();
        service = std::move(*served);
        auto made = bluez::make_manager({.bus_address = bus->address()});
        ASSERT_TRUE(made) << made.error().text();
        manager = *made;
        auto adapters = manager->adapters(kWait);
        ASSERT_TRUE(adapters) << adapters.error().text();
        ASSERT_EQ(adapters->size(), 1u);
        adapter = adapters->front();
    }

    // Devices show up as the scan reports them, a little after it started.
    void TearDown() override { alarm(0); }

    std::shared_ptr<Peripheral> find(const std::string& id_text) {
        std::shared_ptr<Peripheral> found;
        std::string seen;
        eventually([&] {
            auto list = adapter->peripherals(kWait);
            seen = list ? std::to_string(list->size()) + " listed" : list.error().text();
            for (auto& p : list.value_or(std::vector<std::shared_ptr<Peripheral>>{})) {
                if (p->id_text() == id_text) found = p;
            }
            return found != nullptr;
        });
        if (!found) ADD_FAILURE() << "no " << id_text << " (" << seen << ")";
        return found;
    }

    std::shared_ptr<Peripheral> connected_r10() {
        EXPECT_TRUE(adapter->start_scan(kWait));
        auto p = find(kR10);
        if (!p) return nullptr;
        auto connected = p->connect(kWait);
        EXPECT_TRUE(connected) << connected.error().text();
        auto discovered = p->discover_services(kWait);
        EXPECT_TRUE(discovered) << discovered.error().text();
        return p;
    }

    Characteristic characteristic(Peripheral& p, Uuid u) {
        for (auto& c : p.characteristics()) {
            if (c.uuid == u) return c;
        }
        ADD_FAILURE() << "no characteristic " << u.to_string();
        return {};
    }

    std::unique_ptr<fake_bluez::PrivateBus> bus;
    std::shared_ptr<fake::World> world = std::make_shared<fake::World>();
    std::unique_ptr<fake_bluez::Service> service;
    std::shared_ptr<Manager> manager;
    std::shared_ptr<Adapter> adapter;
};

TEST_F(BluezTest, FindsTheAdapterOnItsOwnNamedLoopThread) {
    EXPECT_EQ(adapter->id(), "hci0");
    auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "ble-bluez"), names.end());
    EXPECT_EQ(adapter->power_state(kWait).value(), PowerState::On);
}

TEST_F(BluezTest, OverlappingScansAreCountedInsideTheProcess) {
    auto second = manager->adapters(kWait).value().front();
    ASSERT_TRUE(adapter->start_scan(kWait));
    ASSERT_TRUE(second->start_scan(kWait));  // BlueZ would refuse a second StartDiscovery
    EXPECT_TRUE(eventually([&] { return service->discovery_starts() == 1; }));
    EXPECT_EQ(service->last_transport_filter(), "le");
    EXPECT_TRUE(service->discovering("hci0"));

    ASSERT_TRUE(adapter->stop_scan(kWait));
    EXPECT_TRUE(service->discovering("hci0"));  // the first stop does not end the second scan
    ASSERT_TRUE(second->stop_scan(kWait));
    EXPECT_FALSE(service->discovering("hci0"));
    EXPECT_TRUE(eventually([&] { return service->discovery_stops() == 1; }));
    EXPECT_EQ(service->discovery_starts(), 1);
}

TEST_F(BluezTest, PeripheralsAndPropertiesAreMappedFromDevice1) {
    Recorder<CentralEvent> events;
    auto sub = adapter->events([&](const CentralEvent& e) { events.push(e); });
    ASSERT_TRUE(adapter->start_scan(kWait));
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(std::get<PeripheralDiscovered>(events.items()[0]).id.value, kR10Path);

    auto list = adapter->peripherals(kWait);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->id_text(), kR10);  // first seen first
    EXPECT_EQ((*list)[0]->id().value, kR10Path);

    auto props = (*list)[0]->properties(kWait);
    ASSERT_TRUE(props && *props) << props.error().text();
    EXPECT_EQ((*props)->local_name, "Approach R10");
    EXPECT_EQ((*props)->address.to_string(), kR10);
    EXPECT_EQ((*props)->manufacturer_data,
              (std::map<std::uint16_t, Bytes>{{0x0087, {}}, {0x0059, {1, 2}}}));

    auto unnamed = (*list)[1]->properties(kWait);
    ASSERT_TRUE(unnamed && *unnamed);
    EXPECT_FALSE((*unnamed)->local_name);  // BlueZ's made-up Alias is not a name
    EXPECT_TRUE((*unnamed)->manufacturer_data.empty());
}

TEST_F(BluezTest, DiscoveryWaitsForServicesResolvedAndListsLowerCaseUuids) {
    world->inject({.op = Op::Discover, .delay = 300ms});
    auto p = connected_r10();
    ASSERT_TRUE(p);
    auto list = p->characteristics();
    std::vector<std::string> uuids;
    for (auto& c : list) uuids.push_back(c.uuid.to_string());
    // The GAP service stays hidden; its Device Name is served by the backend.
    EXPECT_EQ(uuids, (std::vector<std::string>{kNotify.to_string(), kData.to_string(), device_name_uuid.to_string()}));
    EXPECT_EQ(list[0].uuid, *Uuid::parse("6A4E2810-667B-11E3-949A-0800200C9A66"));
    EXPECT_EQ(list[0].service, kService);
    EXPECT_TRUE(list[0].flags.has(CharFlag::Notify));
    EXPECT_TRUE(list[1].flags.has(CharFlag::WriteWithoutResponse));
    EXPECT_FALSE(list[1].flags.has(CharFlag::Write));
}

TEST_F(BluezTest, DiscoveryThatNeverResolvesTimesOut) {
    world->inject({.op = Op::Discover, .error = Error{Code::Other, "no services"}});
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto p = find(kR10);
    ASSERT_TRUE(p->connect(kWait));
    auto discovered = p->discover_services(300ms);
    ASSERT_FALSE(discovered);
    EXPECT_EQ(discovered.error().code, Code::TimedOut);
}

TEST_F(BluezTest, WritesCarryTheirTypeAndReadsReturnTheValue) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->write(characteristic(*p, kNotify), Bytes{0x00, 0x01}, WriteType::WithResponse, kWait));
    ASSERT_TRUE(p->write(characteristic(*p, kData), Bytes{0xAA}, WriteType::WithoutResponse, kWait));
    EXPECT_FALSE(p->write(characteristic(*p, kNotify), Bytes{0x02}, WriteType::WithoutResponse, kWait));
    EXPECT_EQ(world->writes(), (std::vector<fake::WriteRecord>{{kR10, kNotify, {0x00, 0x01}, WriteType::WithResponse},
                                                               {kR10, kData, {0xAA}, WriteType::WithoutResponse}}));
    EXPECT_EQ(p->read(characteristic(*p, kNotify), kWait).value(), (Bytes{0x00, 0x01}));

    auto name = p->read(characteristic(*p, device_name_uuid), kWait);
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(std::string(name->begin(), name->end()), "Approach R10");  // from Name
}

TEST_F(BluezTest, EveryValueChangeIsOneNotificationAndDisconnectionEndsTheStream) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    Recorder<CentralEvent> events;
    auto events_sub = adapter->events([&](const CentralEvent& e) {
        if (std::holds_alternative<PeripheralDisconnected>(e)) events.push(e);
    });
    Recorder<Notification> got;
    auto stream = p->notifications([&](const Notification& n) { got.push(n); }, [&] { got.end(); });
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(p->subscribe(characteristic(*p, kNotify), kWait));
    EXPECT_TRUE(world->subscribed(kR10, kNotify));
    world->notify(kR10, kNotify, {0x07});
    world->notify(kR10, kNotify, {0x07});
    world->notify(kR10, kNotify, {0x08});
    ASSERT_TRUE(got.wait_for(3));
    EXPECT_EQ(got.items(), (std::vector<Notification>{{kNotify, {0x07}}, {kNotify, {0x07}}, {kNotify, {0x08}}}));

    world->disconnect(kR10);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(std::get<PeripheralDisconnected>(events.items()[0]).id.value, kR10Path);
    ASSERT_TRUE(got.wait_end());
    EXPECT_FALSE(p->is_connected(kWait).value());
    auto write = p->write(characteristic(*p, kData), Bytes{1}, WriteType::WithoutResponse, kWait);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code, Code::NotConnected);
    const auto start = std::chrono::steady_clock::now();
    auto discovered = p->discover_services(kWait);
    ASSERT_FALSE(discovered);
    EXPECT_EQ(discovered.error().code, Code::NotConnected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
}

// What BlueZ sent before it answers a call reaches the caller's stream before that answer: a
// round trip to it (any call) catches up with every notification on its way. The value is looked
// for right after the answer, each time.
TEST_F(BluezTest, AnAnswerComesAfterEveryNotificationSentBeforeIt) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    std::mutex mutex;
    std::vector<Bytes> got;
    auto stream = p->notifications(
        [&](const Notification& n) {
            std::lock_guard lock(mutex);
            got.push_back(n.value);
        },
        [] {});
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(p->subscribe(characteristic(*p, kNotify), kWait));
    for (std::uint8_t i = 0; i < 100; ++i) {
        const auto ticket = world->notify(kR10, kNotify, {i});
        std::optional<fake::World::Notified> sent;
        ASSERT_TRUE(eventually([&] { return (sent = world->notified(ticket)).has_value(); }));
        ASSERT_TRUE(sent->delivered);
        ASSERT_TRUE(p->is_connected(kWait).value_or(false));
        std::lock_guard lock(mutex);
        ASSERT_EQ(got.size(), i + 1u) << "notification " << int(i) << " came after the answer";
        EXPECT_EQ(got.back(), Bytes{i});
    }
}

TEST_F(BluezTest, RemovingAConnectedDeviceIsADisconnection) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    Recorder<CentralEvent> events;
    auto events_sub = adapter->events([&](const CentralEvent& e) {
        if (std::holds_alternative<PeripheralDisconnected>(e)) events.push(e);
    });
    Recorder<Notification> got;
    auto stream = p->notifications([&](const Notification& n) { got.push(n); }, [&] { got.end(); });
    ASSERT_TRUE(stream);
    world->remove_peripheral(kR10);
    ASSERT_TRUE(got.wait_end());
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_TRUE(eventually([&] {
        auto gone = p->properties(kWait);
        return gone && !*gone;
    }));
}

TEST_F(BluezTest, DbusErrorsMapToTheirKinds) {
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto p = find(kR10);
    struct Case {
        Code injected;
        Code expected;
    } cases[] = {{Code::PermissionDenied, Code::PermissionDenied},
                 {Code::NotConnected, Code::NotConnected},
                 {Code::Other, Code::Other}};
    for (auto& c : cases) {
        world->inject({.op = Op::Connect, .error = Error{c.injected, "refused"}});
        auto r = p->connect(kWait);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.expected) << r.error().text();
    }
    world->inject({.op = Op::Connect, .error = Error{Code::PermissionDenied, "refused"}});
    EXPECT_EQ(p->connect(kWait).error().text(), "permission denied: org.freedesktop.DBus.Error.AccessDenied: refused");
}

TEST_F(BluezTest, ReplyDelayedPastTheTimeOutGivesTimedOutAndIsHarmlessLater) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    world->inject({.op = Op::Read, .delay = 700ms});
    const auto start = std::chrono::steady_clock::now();
    auto r = p->read(characteristic(*p, kNotify), 200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    p.reset();
    Recorder<int> marker;
    world->post([&] { marker.push(1); }, 700ms);
    ASSERT_TRUE(marker.wait_for(1));
    EXPECT_TRUE(find(kR10)->is_connected(kWait).value_or(false));
}

// A Connect waited for through the caller's waiter: answered, it wakes the waiter at once; left
// unanswered and given up, it ends at once and a Disconnect cancels it at org.bluez, whose
// answer to it is an error the caller no longer waits for.
TEST_F(BluezTest, AConnectGivenUpIsCancelledAtTheStack) {
    ASSERT_TRUE(adapter->start_scan(kWait));
    auto p = find(kR10);
    ASSERT_TRUE(p);

    world->inject({.op = Op::Connect, .delay = 200ms});
    GiveUp patient;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p->connect({kWait, patient.waiter()}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(patient.answered_with_fd());
    ASSERT_TRUE(p->disconnect(kWait));
    ASSERT_TRUE(eventually([&] { return !p->is_connected(kWait).value_or(true); }));

    world->inject({.op = Op::Connect, .delay = 60s});
    started = std::chrono::steady_clock::now();
    GiveUp impatient(started + 200ms);
    auto r = p->connect({kWait, impatient.waiter()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(eventually([&] { return world->cancelled_connects() == 1; }));
    EXPECT_EQ(world->calls(Op::Disconnect), 2);
    EXPECT_FALSE(world->connected(kR10));
    ASSERT_TRUE(p->connect(kWait));  // the device is there for the next attempt
}

// Every call on org.bluez waits through the caller's waiter: one left unanswered ends at once,
// Cancelled, when the caller stops waiting, whatever the call (the discovery waits for a signal,
// the others for their replies).
TEST_F(BluezTest, EveryCallLeftUnansweredEndsAtOnceWhenTheCallerGivesUp) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    const auto notify = characteristic(*p, kNotify);
    auto other = find("11:22:33:44:55:66");
    ASSERT_TRUE(other);
    world->inject({.op = Op::Discover, .target = "11:22:33:44:55:66", .delay = 60s});
    ASSERT_TRUE(other->connect(kWait));
    ASSERT_TRUE(adapter->stop_scan(kWait));  // so that a start goes to org.bluez
    const auto code = [](const auto& result) -> std::optional<Code> {
        if (result) return std::nullopt;
        return result.error().code;
    };
    const std::vector<std::pair<Op, std::function<std::optional<Code>(const Bound&)>>> calls{
        {Op::Discover, [&](const Bound& b) { return code(other->discover_services(b)); }},
        {Op::Read, [&](const Bound& b) { return code(p->read(notify, b)); }},
        {Op::Write, [&](const Bound& b) { return code(p->write(notify, Bytes{1}, WriteType::WithResponse, b)); }},
        {Op::Subscribe, [&](const Bound& b) { return code(p->subscribe(notify, b)); }},
        {Op::DiscoveryFilter, [&](const Bound& b) { return code(adapter->start_scan(b)); }},
        {Op::StartScan, [&](const Bound& b) { return code(adapter->start_scan(b)); }},
    };
    for (const auto& [op, call] : calls) {
        if (op != Op::Discover) world->inject({.op = op, .delay = 60s});
        const auto started = std::chrono::steady_clock::now();
        GiveUp impatient(started + 100ms);
        EXPECT_EQ(call({kWait, impatient.waiter()}), Code::Cancelled) << fake::to_string(op);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << fake::to_string(op);
        EXPECT_TRUE(impatient.answered_with_fd()) << fake::to_string(op);
    }
    // The device is there for the next call.
    EXPECT_TRUE(p->is_connected(kWait).value_or(false));
}

// org.bluez cannot take a scan start back before it answers it: a StartDiscovery given up is
// followed by a StopDiscovery once answered, unless a link scans by then, and a filter given up
// starts nothing when it is answered.
TEST_F(BluezTest, AScanStartGivenUpIsTakenBackOnceAnswered) {
    const auto give_up = [&](Op op) {
        world->inject({.op = op, .delay = 300ms});
        GiveUp impatient(std::chrono::steady_clock::now() + 50ms);
        auto r = adapter->start_scan({kWait, impatient.waiter()});
        EXPECT_EQ(r ? std::nullopt : std::optional(r.error().code), Code::Cancelled) << fake::to_string(op);
    };
    // Past the late answer and what the backend does about it: two round trips after it.
    const auto past_the_answer = [&] {
        Recorder<int> marker;
        world->post([&] { marker.push(1); }, 300ms);
        EXPECT_TRUE(marker.wait_for(1));
        EXPECT_TRUE(adapter->power_state(kWait));
        EXPECT_TRUE(adapter->power_state(kWait));
    };

    give_up(Op::DiscoveryFilter);
    past_the_answer();
    EXPECT_EQ(world->calls(Op::StartScan), 0);

    give_up(Op::StartScan);
    EXPECT_TRUE(eventually([&] { return service->discovery_stops() == 1; }));
    EXPECT_TRUE(adapter->power_state(kWait));  // past the stop's answer: the next start sends one
    EXPECT_EQ(service->discovery_starts(), 1);
    EXPECT_FALSE(service->discovering("hci0"));

    give_up(Op::StartScan);
    ASSERT_TRUE(adapter->start_scan(kWait));  // another link, while the first start is unanswered
    past_the_answer();
    EXPECT_TRUE(service->discovering("hci0"));
    EXPECT_EQ(service->discovery_stops(), 1);
    ASSERT_TRUE(adapter->stop_scan(kWait));
    EXPECT_FALSE(service->discovering("hci0"));
}

// A scan stop given up stays pending at org.bluez, which refuses a start meanwhile: a start
// then neither waits for it nor fails; it counts itself in, and once the stop is answered
// discovery starts again for the links that count on it (and for nobody else).
TEST_F(BluezTest, AScanStopLeftPendingHoldsNoStart) {
    const auto stop_given_up = [&] {
        ASSERT_TRUE(adapter->start_scan(kWait));
        world->inject({.op = Op::StopScan, .delay = 2s});
        GiveUp impatient(std::chrono::steady_clock::now() + 50ms);
        auto r = adapter->stop_scan({kWait, impatient.waiter()});
        EXPECT_EQ(r ? std::nullopt : std::optional(r.error().code), Code::Cancelled);
    };
    // Past the stop's answer and what the backend does about it: two round trips after it.
    const auto past_the_stop = [&] {
        Recorder<int> marker;
        world->post([&] { marker.push(1); }, 2s);
        EXPECT_TRUE(marker.wait_for(1, 5s));
        EXPECT_TRUE(adapter->power_state(kWait));
        EXPECT_TRUE(adapter->power_state(kWait));
    };

    stop_given_up();
    ASSERT_TRUE(adapter->start_scan(kWait));
    EXPECT_EQ(service->discovery_stops(), 0) << "the start waited for the stop";
    EXPECT_EQ(world->calls(Op::StartScan), 1);  // nothing sent while the stop is pending
    EXPECT_TRUE(eventually([&] { return service->discovery_stops() == 1 && service->discovery_starts() == 2; }, 5s));
    EXPECT_TRUE(service->discovering("hci0"));
    EXPECT_TRUE(adapter->power_state(kWait));  // past the start's answer: the stop sends one
    ASSERT_TRUE(adapter->stop_scan(kWait));
    EXPECT_FALSE(service->discovering("hci0"));
    EXPECT_TRUE(eventually([&] { return service->discovery_stops() == 2; }));

    // The link that counted itself in stops before the stop is answered: nothing starts again.
    stop_given_up();
    ASSERT_TRUE(adapter->start_scan(kWait));
    ASSERT_TRUE(adapter->stop_scan(kWait));
    past_the_stop();
    EXPECT_EQ(service->discovery_stops(), 3);
    EXPECT_EQ(service->discovery_starts(), 3);
    EXPECT_FALSE(service->discovering("hci0"));
}

TEST_F(BluezTest, CallbacksMayDropTheirSubscriptionAndBlockingCallsFromThemFailAtOnce) {
    auto p = connected_r10();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->subscribe(characteristic(*p, kNotify), kWait));
    Recorder<Code> inner;
    std::optional<Subscription> stream;
    auto opened = p->notifications(
        [&](const Notification&) {
            auto r = p->is_connected(kWait);
            inner.push(r ? Code::Other : r.error().code);
            stream.reset();
        },
        [] {});
    ASSERT_TRUE(opened);
    stream.emplace(std::move(*opened));
    world->notify(kR10, kNotify, {1});
    world->notify(kR10, kNotify, {2});
    ASSERT_TRUE(inner.wait_for(1));
    ASSERT_TRUE(p->read(characteristic(*p, kNotify), kWait));
    EXPECT_EQ(inner.items(), std::vector<Code>{Code::Other});
}

TEST_F(BluezTest, PowerStateFollowsPowerStateTextWithTransitionsUndetermined) {
    Recorder<CentralEvent> events;
    auto sub = adapter->events([&](const CentralEvent& e) { events.push(e); });
    service->set_power_state_text("hci0", "off-enabling");
    EXPECT_EQ(adapter->power_state(kWait).value(), PowerState::Undetermined);
    service->set_power_state_text("hci0", "on-disabling");
    EXPECT_EQ(adapter->power_state(kWait).value(), PowerState::Undetermined);
    service->set_power_state_text("hci0", std::nullopt);
    world->set_power("hci0", PowerState::Off);
    ASSERT_TRUE(eventually([&] {
        for (auto& e : events.items()) {
            if (auto* p = std::get_if<PowerChanged>(&e); p && p->state == PowerState::Off) return true;
        }
        return false;
    }));
    EXPECT_EQ(adapter->power_state(kWait).value(), PowerState::Off);
}

TEST_F(BluezTest, TheSharedManagerIsOneForTheProcess) {
    auto first = bluez::shared_manager({.bus_address = bus->address()});
    ASSERT_TRUE(first) << first.error().text();
    auto second = bluez::shared_manager({.bus_address = "unix:path=/nonexistent"});
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
}

TEST_F(BluezTest, AProcessEndingWithTheBackendAliveExitsZero) {
    for (const char* mode : {"static", "leak"}) {
        const std::string command = "DBUS_SYSTEM_BUS_ADDRESS='" + bus->address() + "' " + BLE_EXIT_PROBE + " " + mode;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << mode;
        EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
    }
}

}  // namespace
}  // namespace ble
