#pragma once
// The one driver of every device actor: connect-and-run with the back-off, the wait between
// sessions that keeps reading the bus and ends at once on shutdown, the statuses and the
// device's `ready=false` when a session ends, alerts through the reporter, a shot published as
// one burst, and the device's shots and telemetry paced apart. A device actor is its session
// function plus its texts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/runtime/actors/backoff.hpp"
#include "app/src/runtime/actors/device_texts.hpp"
#include "app/src/runtime/actors/left_link.hpp"
#include "app/src/runtime/actors/live.hpp"
#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/actors/shutdown_watch.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/untaken_shots.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/bus.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors {

// Of the pace's burst, the turns telemetry leaves to shots, so that a burst of status never
// spends the turns of the shot behind it.
inline constexpr std::size_t kShotTurns = 10;

// What a session reads of its device at its end at most: its link holds no more unread. And for
// no longer than this, so that a device that floods its link cannot hold a stop on a slow machine.
inline constexpr std::size_t kLeftToRead = 1024;
inline constexpr std::chrono::milliseconds kLeftToReadFor{300};

// Every duration and limit of the driver; tests shorten them.
struct DeviceDriverSettings {
    Backoff backoff;  // never started over: each failed session waits longer than the last
    // What one counts as in the waiting line ("retrying in {}s"): a second, or the back-off
    // step of an actor that counts its waits in steps.
    std::chrono::milliseconds wait_unit{1000};
    // Alerts and the lines the device's traffic causes, limited per text.
    LimiterSettings limits;
    // How fast the device's messages reach the bus: beyond it the device is read more slowly.
    PaceSettings pace;
    std::size_t shot_turns = kShotTurns;
    // The longest a shot under way may hold up a restart for changed settings: the device's
    // own time for a shot.
    std::chrono::milliseconds shot_bound{30000};
    // Shots the device began that no session could take are named at most once in this time.
    std::chrono::milliseconds untaken_period{1000};
};

using BusHandler = std::function<void(const message::WrenfoldMessage&)>;

// What a session function works with: the reporter, the bus and the device's identity. Lives
// for the actor's thread; the per-session parts start over with each session.
class DeviceSession {
public:
    using Clock = std::chrono::steady_clock;

    DeviceSession(const bus::BusSender& sender, bus::BusReceiver& receiver, const DeviceTexts& texts,
                  LimiterSettings limits, PaceSettings pace = {}, std::size_t shot_turns = kShotTurns,
                  LiveSignal* settings = nullptr, std::chrono::milliseconds shot_bound = std::chrono::seconds(30),
                  std::chrono::milliseconds untaken_period = std::chrono::seconds(1));

    Reporter& reporter() { return reporter_; }
    const bus::BusSender& sender() const { return reporter_.sender(); }
    bus::BusReceiver& bus() { return receiver_; }
    bool is_shutdown() const { return receiver_.is_shutdown(); }
    // The session must end: the actor stops, or its settings changed in a way the session
    // cannot take and it has read the device to its end since the shot under way was whole (or
    // that shot's bound passed).
    bool ending() const { return is_shutdown() || restarting_; }
    bool restarting() const { return restarting_; }
    // Readable once the actor stops: for waits on the device (a write, a connect) that must end then.
    int stop_fd() const { return stop_.fd(); }

    // The device is connected as `device_name` (the name its shots and telemetry carry): from
    // now on a failure says "reconnecting", and `ready=false` goes out under this name. When
    // the session ends, the driver clears what the actor showed of the device.
    void connected(std::string device_name);
    // The link is up before the device has named itself: from now on a failure says
    // "reconnecting"; `ready=false` still waits for a name.
    void link_up() { connected_once_ = true; }
    bool connected_once() const { return connected_once_; }
    const std::optional<std::string>& device_name() const { return device_name_; }
    // This session connected a device.
    bool had_device() const { return had_device_; }

    // The failure the session returns has had its own line and alert: the driver only backs
    // off, without its session-error line and alert.
    void failure_reported() { failure_reported_ = true; }
    bool is_failure_reported() const { return failure_reported_; }

    // Who reads the bus during the session; the driver's between-sessions handler otherwise.
    void on_bus(BusHandler handler) { handler_ = std::move(handler); }
    // Who takes the actor's settings when they change during the session: true when it took
    // them where it runs, false when the session must restart for them. Without one, every
    // change restarts the session. The session ends for changed settings once no shot is under
    // way (or the shot's bound passed) and the device has nothing more to read, and the next one
    // starts at once; a change back to what the session can take calls the restart off.
    void on_settings(std::function<bool()> take) { take_settings_ = std::move(take); }

    // A shot the device is taking and has not reported whole: a restart waits for it, and a
    // session that ends meanwhile names it. A shot's trigger on the bus begins one and its
    // finish ends it; a session whose device says a shot is under way before any event tells
    // so here (its bound counts from then, and its trigger, once out, gives it its number).
    void shot_under_way(bool under_way);
    bool shot_in_flight() const { return in_flight_.has_value(); }
    // A shot the device began that the session cannot take (it began during `during`, "the
    // handshake"): named in a warning and an alert with the others, the first at once and then
    // at most once a period, whatever session they come in.
    void untaken_shot(std::string_view during);
    // Hands every waiting bus message to the handler and changed settings to theirs, then
    // sends the telemetry that waits if its turn has come, and names the shots that could not be
    // taken if their time has come. False once the session must end (ending()); true when the
    // bus is empty and its wake descriptor armed, so that wait() may sleep.
    bool drain();
    // After drain() returned true, once the session has read all the device had: sleeps until a
    // watch is ready, the bus wakes (a message or the shutdown), the settings change, `deadline`
    // passes (none: no deadline), the waiting telemetry's turn comes, the shots that could not be
    // taken are due to be named or the shot under way that holds a restart up reaches its bound.
    // A restart that is due is carried out here, where no device message waits unread: it
    // returns at once and the next drain() ends the session. Between sessions, a link the last
    // session left is read here when it has something.
    Woken wait(std::span<Watch> watches, std::optional<Clock::time_point> deadline);
    // Reads the bus until `deadline`; false (at once) when the session must end. For searches
    // that wait.
    bool wait_until(Clock::time_point deadline);
    // The same until `answer` is ready too: for a call that waits on the device and cannot read
    // the bus itself (a TCP connect, any call on the Bluetooth stack). False, at once, when the session
    // must end: the actor stops, or its settings changed in a way the session cannot take (and
    // nothing holds a restart up while it connects); the caller then gives the call up.
    bool wait_until(Clock::time_point deadline, Watch answer);

    // Sends a device event under the device's name. A lone shot part waits for its turn, and
    // the device is not read meanwhile; once the actor stops it goes out only with a turn at
    // hand, and a shot it leaves unfinished is named when the session ends. Telemetry never
    // waits: without a spare turn it is merged into the telemetry that waits (the latest value
    // of each key wins), which goes out with the next spare turn or the next shot.
    void send_device(message::WrenfoldEvent event);
    // Sends the telemetry that waits once it has a turn, whatever the shots need: before the
    // device is shown otherwise (another name, cleared).
    void settle();
    // The next shot's key: a new id and the session's next number, from 1.
    message::ShotKey next_shot();
    std::uint32_t shot_count() const { return shot_count_; }
    // The shot as one burst under the device's name: its trigger, `parts` in order, its
    // finish, then the device's telemetry: what waits merged with `after` (the ready state
    // after the shot), when there is either. Once the actor stops, a shot without a turn at
    // hand is named as lost instead.
    void publish_shot(const message::ShotKey& key, std::vector<message::WrenfoldEvent> parts,
                      std::optional<message::DeviceTelemetry> after = std::nullopt);

    // A session that ends on a failure (not when it must end) leaves its link here: the device
    // may still be connected and send. The driver lets the device go and reads what it sends
    // meanwhile like what came before, its shots numbered on from the session's, until the link
    // ends, a later session's search takes a device, the actor stops, or a save points the
    // section at another device (`same_device` false once the settings changed; none: every save
    // keeps it); then what the link holds is read one last time, and nothing that comes after. A
    // save that keeps the device leaves the reading alone: the next session starts once the
    // device is let go, without the back-off wait.
    void leave(std::unique_ptr<LeftLink> link, std::function<bool()> same_device = {}) {
        left_ = std::move(link);
        left_same_device_ = std::move(same_device);
        left_by_this_ = true;
    }
    // The device of a session that ended is let go and its link read: the device is shown gone,
    // so only its shots go out (without telemetry), and its status is no longer the session's.
    bool letting_go() const { return letting_go_; }

    // Called by the driver at the start of each session. A link the last one left is read on
    // during the search, until drop_left().
    void begin_session(BusHandler between);
    // Called by the driver when a session ended (`why`: what ended it): the bus and the settings
    // are the driver's again, and the shot the session cut off, if any, is named in a warning and
    // an alert with `why`, unless the session left its link, which may still bring that shot:
    // then it is named if that link ends without it.
    void end_session(BusHandler between, std::string_view why);
    // A save came that the session that ended did not carry out: the next one starts at once.
    bool restart_pending() const { return restart_; }
    // Called by the driver after a session that left its link: lets the device go, reading the
    // link and the bus meanwhile. Once the actor stops (or a save restarts it), the link is read
    // one last time, and the device's Disconnect is waited for within its own bound.
    void let_go();
    // Called by the driver, and by a session's search before it claims the device it found: the
    // link an earlier session left, if any, is read one last time and dropped (its device let go
    // if it was not yet), and the shot it cut off named.
    void drop_left();
    // Called by the driver when a session ended: the shot it cut off, if any, named in a
    // warning and an alert with `why`.
    void name_cut_off(std::string_view why);
    // Called by the driver when a session ended: the shots that could not be taken and are not
    // named yet, named now.
    void name_untaken();

private:
    // Waits for the device's next turn on the bus; false when the actor stops first. Meanwhile
    // the device is not read: its messages wait in TCP or in the link's queue. Once the actor
    // stops, what the session reads at its end takes a turn only when one is at hand.
    bool turn() { return is_shutdown() ? pace_.take() : pace_.wait(stop_); }
    // Sends the telemetry that waits when a turn is spare.
    void release();
    void publish(message::WrenfoldEvent event);
    // Hands changed settings to the session, which takes them or asks for a restart.
    void follow_settings();
    // Names the shots that could not be taken, when there are any and their time has come (or
    // at once, `all`).
    void tell_untaken(bool all);
    // A restart waits for no shot any longer.
    bool restart_due() const;
    // Names a shot that is lost (its number, when its trigger is out) in a warning and an alert.
    void name_lost(std::optional<std::uint32_t> number, std::string_view why);
    // Reads the link left behind, which became readable; drops it once it has ended.
    void read_left();
    // Reads what the link left behind holds, for the last time: nothing more is read of it.
    void last_read_left();

    bus::BusReceiver& receiver_;
    Reporter reporter_;
    ShutdownWatch stop_;
    Pace pace_;
    std::size_t shot_turns_;
    std::optional<message::DeviceTelemetry> held_;  // telemetry waiting for a turn, merged
    std::optional<Reporter> device_;  // stamps the device's name; sends no alerts, logs nothing
    std::optional<std::string> device_name_;
    bool connected_once_ = false;
    bool had_device_ = false;        // this session's
    bool failure_reported_ = false;  // this session's
    BusHandler handler_;
    std::uint32_t shot_count_ = 0;

    struct InFlight {
        std::optional<std::uint32_t> number;  // none until its trigger is out
        Clock::time_point since;
    };
    LiveSignal* settings_;
    std::chrono::milliseconds shot_bound_;
    std::function<bool()> take_settings_;
    bool restart_ = false;     // this session's: asked for
    bool restarting_ = false;  // this session's: carried out, the session ends
    std::optional<InFlight> in_flight_;
    UntakenShots untaken_;

    std::unique_ptr<LeftLink> left_;  // the link the last session left, while it is read
    std::function<bool()> left_same_device_;  // the settings keep the section on left_'s device
    bool left_moved_ = false;         // a save pointed the section at another device
    std::string left_why_;            // what ended that session: names the shot it cuts off
    bool letting_go_ = false;         // left_ is let go and read
    bool releasing_ = false;          // inside left_'s release: it is dropped after
    bool left_ended_ = false;         // nothing more is read of left_
    bool left_by_this_ = false;       // left_ is this session's (else an earlier one's)
};

// A status's telemetry without the device: every status key cleared.
message::Telemetry no_device_status(const DeviceKeys& keys);
// The device telemetry of an actor without a device: not ready, each telemetry key cleared. The
// empty device name stands in for the last one, which a merge of telemetry would otherwise keep.
void clear_device(const Reporter& reporter, const DeviceKeys& keys);

// One session: connect, then serve the device and the bus. Returns the failure's text, or
// none when it must end (DeviceSession::ending()).
using SessionFn = std::function<std::optional<std::string>(DeviceSession& session)>;

// The device actor's thread: a session after another, each failed one logged, alerted and
// followed by a back-off wait, until shutdown; the status goes Starting, Connected (the session
// says so), Reconnecting, and Disconnected at the end. The texts' device keys are cleared at
// the start and after each session that had a device. `between` reads the bus while no
// session runs (none: messages are dropped). `settings`, when given, are the actor's settings
// as they change while it runs: a session takes what it can where it runs, and otherwise ends
// for the next one to start at once with them (also out of a back-off wait).
void run_device(const bus::BusSender& sender, bus::BusReceiver& receiver, const DeviceTexts& texts,
                DeviceDriverSettings settings, const SessionFn& session, BusHandler between = {},
                LiveSignal* live_settings = nullptr);

}  // namespace wrenfold::actors
