#include "app/src/runtime/actors/device_session.hpp"

#include <poll.h>

#include <utility>

#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/shot_id.hpp"
#include "app/src/runtime/text/log_text.hpp"

namespace wrenfold::actors {

namespace {

constexpr std::string_view kStopped = "the section stopped";

void merge(std::optional<message::DeviceTelemetry>& into, message::DeviceTelemetry later) {
    if (into) message::merge_telemetry(*into, later);
    else into = std::move(later);
}

}  // namespace

DeviceSession::DeviceSession(const bus::BusSender& sender, bus::BusReceiver& receiver, const DeviceTexts& texts,
                             LimiterSettings limits, PaceSettings pace, std::size_t shot_turns, LiveSignal* settings,
                             std::chrono::milliseconds shot_bound, std::chrono::milliseconds untaken_period)
    : receiver_(receiver),
      reporter_(sender, texts.log_target, std::nullopt, limits),
      stop_(sender.shutdown_flag()),
      pace_(pace),
      shot_turns_(shot_turns),
      settings_(settings),
      shot_bound_(shot_bound),
      untaken_(untaken_period) {}

void DeviceSession::begin_session(BusHandler between) {
    handler_ = std::move(between);
    take_settings_ = nullptr;
    restart_ = false;
    restarting_ = false;
    had_device_ = false;
    failure_reported_ = false;
    left_by_this_ = false;
    // A link the last session left is read on through the search (its shot under way and its
    // numbers with it) until the search takes a device: two links never read one device.
    if (left_) return;
    in_flight_.reset();
    shot_count_ = 0;
}

void DeviceSession::end_session(BusHandler between, std::string_view why) {
    handler_ = std::move(between);
    take_settings_ = nullptr;
    // A save the session was to restart for (a shot held it) that a failure ended first: the next
    // session starts at once for it, as for a save between sessions.
    restart_ = restart_ && !restarting_ && !is_shutdown();
    restarting_ = false;
    if (restart_ && left_by_this_ && left_same_device_ && !left_same_device_()) left_moved_ = true;
    // A link an earlier session left keeps what ended that one.
    if (left_by_this_) left_why_ = why;
    else if (!left_) name_cut_off(why);
}

void DeviceSession::let_go() {
    if (!left_) return;
    letting_go_ = true;
    releasing_ = true;
    left_->release([this](int answer, Clock::time_point deadline) {
        if (!ending() && wait_until(deadline, Watch{answer, POLLIN, 0})) return true;
        // Stopped: what came before is read, nothing after, and the Disconnect is not given up.
        last_read_left();
        Watch watch{answer, POLLIN, 0};
        (void)wait_for_work(-1, std::span<Watch>(&watch, 1), deadline);
        return true;
    });
    releasing_ = false;
    if (left_ended_) drop_left();
}

void DeviceSession::last_read_left() {
    if (!left_ || left_ended_) return;
    left_->catch_up();
    (void)left_->read();
    left_ended_ = true;
}

void DeviceSession::drop_left() {
    if (!left_) return;
    last_read_left();
    left_.reset();
    left_same_device_ = nullptr;
    left_moved_ = false;
    letting_go_ = false;
    left_ended_ = false;
    name_cut_off(left_why_);
    if (!left_by_this_) shot_count_ = 0;  // a later session's numbers start now
}

void DeviceSession::read_left() {
    if (left_->read()) return;
    left_ended_ = true;
    if (!releasing_) drop_left();
}

bool DeviceSession::restart_due() const {
    if (!restart_) return false;
    // A save that keeps the section on the device being let go waits for its Disconnect, reading
    // what it sends meanwhile.
    if (releasing_ && !left_moved_) return false;
    // Between sessions no shot holds a restart up: the link left behind is read on, or was
    // dropped for another device.
    return letting_go_ || !in_flight_ || Clock::now() >= in_flight_->since + shot_bound_;
}

void DeviceSession::shot_under_way(bool under_way) {
    if (under_way && !in_flight_) in_flight_ = InFlight{std::nullopt, Clock::now()};
    else if (!under_way && in_flight_ && !in_flight_->number) in_flight_.reset();
}

void DeviceSession::name_cut_off(std::string_view why) {
    if (const auto shot = std::exchange(in_flight_, std::nullopt)) name_lost(shot->number, why);
}

void DeviceSession::name_lost(std::optional<std::uint32_t> number, std::string_view why) {
    const std::string& id = reporter_.sender().actor_id();
    const std::string what = number ? fmt::format("{} shot #{}", id, *number) : fmt::format("a shot under way on {}", id);
    reporter_.shots_in_doubt(
        fmt::format("{} was cut off before its result ({}); it is lost", what, wrenfold::text::escape_for_log(why)));
}

void DeviceSession::untaken_shot(std::string_view during) {
    untaken_.count(during);
    tell_untaken(false);
}

void DeviceSession::tell_untaken(bool all) {
    if (!untaken_.due()) return;  // nothing counted: no clock read on every pass
    if (auto text = untaken_.take(reporter_.sender().actor_id(), Clock::now(), all)) reporter_.shots_in_doubt(*text);
}

void DeviceSession::name_untaken() { tell_untaken(true); }

void DeviceSession::connected(std::string device_name) {
    settle();  // under the name it was sent for
    connected_once_ = true;
    had_device_ = true;
    device_.emplace(reporter_.sender(), reporter_.log_target(), device_name);
    device_name_ = std::move(device_name);
}

bool DeviceSession::drain() {
    const bool go_on = drain_bus(receiver_, [&](const message::WrenfoldMessage& m) {
        if (handler_) handler_(m);
    });
    if (!go_on) return false;
    follow_settings();
    if (restarting_) return false;
    release();
    tell_untaken(false);
    return true;
}

void DeviceSession::follow_settings() {
    if (restarting_ || !settings_ || !settings_->stale()) return;
    // Settings that point the section at another device end the reading of the link left behind,
    // as a removal does; once its Disconnect is over when it is being let go.
    if (left_ && !left_moved_ && left_same_device_ && !left_same_device_()) {
        left_moved_ = true;
        if (!releasing_) drop_left();
    }
    if (!take_settings_) {
        settings_->acknowledge();  // the next session reads them
        restart_ = true;
        return;
    }
    if (!take_settings_()) {
        restart_ = true;
    } else if (std::exchange(restart_, false)) {
        // Changed back to what the session runs by before it restarted: nothing to restart for.
        log::info(reporter_.log_target(), "settings changed back: the session goes on");
    }
}

Woken DeviceSession::wait(std::span<Watch> watches, std::optional<Clock::time_point> deadline) {
    if (restart_due()) {
        restarting_ = true;
        return {};
    }
    const auto sooner = [&](Clock::time_point at) {
        if (!deadline || at < *deadline) deadline = at;
    };
    if (held_) sooner(pace_.ready_at(Clock::now(), shot_turns_));
    if (restart_ && in_flight_) sooner(in_flight_->since + shot_bound_);
    if (const auto due = untaken_.due()) sooner(*due);
    const bool left = left_ && !left_ended_;
    if (!settings_ && !left) return wait_for_work(receiver_, watches, deadline);
    // The settings' descriptor and the link left behind beside the session's own.
    std::vector<Watch> all(watches.begin(), watches.end());
    if (settings_) all.push_back(Watch{settings_->fd(), POLLIN});
    if (left) all.push_back(Watch{left_->wake_fd(), POLLIN});
    const auto woken = wait_for_work(receiver_, all, deadline);
    for (std::size_t i = 0; i < watches.size(); ++i) watches[i].revents = all[i].revents;
    // Once the actor stops, the link is read one last time where the stop is seen.
    if (left && all.back().revents != 0 && !is_shutdown()) read_left();
    return woken;
}

bool DeviceSession::wait_until(Clock::time_point deadline) { return wait_until(deadline, Watch{-1, POLLIN, 0}); }

bool DeviceSession::wait_until(Clock::time_point deadline, Watch answer) {
    for (;;) {
        if (!drain()) return false;
        if (Clock::now() >= deadline) return true;
        answer.revents = 0;
        wait(std::span<Watch>(&answer, 1), deadline);
        if (answer.revents != 0) return true;
    }
}

void DeviceSession::send_device(message::WrenfoldEvent event) {
    if (auto* telemetry = std::get_if<message::DeviceTelemetry>(&event)) {
        if (letting_go_) return;  // the device is shown gone
        merge(held_, std::move(*telemetry));
        release();
        return;
    }
    const bool turned = turn();
    // A shot that could not begin on the bus (stopped) is named as the one cut off. One the
    // session said was under way before its trigger began then.
    if (const auto* trigger = std::get_if<message::ShotTrigger>(&event))
        in_flight_ = InFlight{trigger->key.shot_number,
                              in_flight_ && !in_flight_->number ? in_flight_->since : Clock::now()};
    if (!turned) return;
    if (std::holds_alternative<message::ShotFinished>(event)) in_flight_.reset();
    publish(std::move(event));
}

void DeviceSession::settle() {
    if (!held_) return;
    message::DeviceTelemetry telemetry = *std::exchange(held_, std::nullopt);
    if (turn()) publish(std::move(telemetry));
}

void DeviceSession::release() {
    if (held_ && !is_shutdown() && pace_.take(Clock::now(), shot_turns_)) publish(*std::exchange(held_, std::nullopt));
}

void DeviceSession::publish(message::WrenfoldEvent event) {
    if (device_) device_->send(std::move(event));
    else reporter_.send(std::move(event));
}

message::ShotKey DeviceSession::next_shot() { return message::ShotKey{shots::new_shot_id(), ++shot_count_}; }

void DeviceSession::publish_shot(const message::ShotKey& key, std::vector<message::WrenfoldEvent> parts,
                                 std::optional<message::DeviceTelemetry> after) {
    if (!turn()) {
        name_lost(key.shot_number, kStopped);
        return;
    }
    in_flight_.reset();
    std::vector<message::WrenfoldEvent> events;
    events.reserve(parts.size() + 3);
    events.push_back(message::ShotTrigger{key});
    for (auto& part : parts) events.push_back(std::move(part));
    events.push_back(message::ShotFinished{key});
    if (after && !letting_go_) merge(held_, std::move(*after));
    if (held_) events.push_back(*std::exchange(held_, std::nullopt));
    if (device_) device_->send_burst(std::move(events));
    else reporter_.send_burst(std::move(events));
}

message::Telemetry no_device_status(const DeviceKeys& keys) {
    message::Telemetry out;
    for (const auto key : keys.status) out.emplace(key, "");
    return out;
}

void clear_device(const Reporter& reporter, const DeviceKeys& keys) {
    if (keys.status.empty() && keys.telemetry.empty()) return;
    message::DeviceTelemetry t;
    t.manufacturer = "";
    t.model = "";
    t.firmware = "";
    t.telemetry = message::Telemetry{{"ready", "false"}};
    for (const auto key : keys.telemetry) t.telemetry->emplace(key, "");
    reporter.sender().send(message::WrenfoldMessage(std::move(t)).with_device(""));
}

void run_device(const bus::BusSender& sender, bus::BusReceiver& receiver, const DeviceTexts& texts,
                DeviceDriverSettings settings, const SessionFn& session_fn, BusHandler between,
                LiveSignal* live_settings) {
    DeviceSession session(sender, receiver, texts, settings.limits, settings.pace, settings.shot_turns, live_settings,
                          settings.shot_bound, settings.untaken_period);
    Reporter& reporter = session.reporter();
    const DeviceKeys& keys = texts.device_keys;
    auto& backoff = settings.backoff;
    // An earlier actor under this id may have shown a device: its values stay merged into
    // what the dashboards show until replaced.
    bool shown = true;
    for (;;) {
        session.begin_session(between);
        if (live_settings) live_settings->acknowledge();  // the session reads them as they are now
        if (!session.drain()) break;
        reporter.status(event::ActorStatus::Starting, no_device_status(keys));
        if (std::exchange(shown, false)) clear_device(reporter, keys);
        const auto failed = session_fn(session);
        shown = session.had_device();
        const bool reported = session.is_failure_reported();
        const bool restarting = !session.is_shutdown() && session.restarting();
        session.end_session(between, restarting ? "the settings changed" : failed ? *failed : kStopped);
        session.name_untaken();
        if (!failed && !restarting) break;

        if (!restarting && !reported) {
            reporter.warn(fmt::runtime(texts.session_error), wrenfold::text::escape_for_log(*failed));
            reporter.alert_as(texts.session_alert, orvane::message::Severity::Warn,
                              fmt::format(fmt::runtime(texts.session_alert), *failed));
        }
        if (!restarting)
            reporter.status(session.connected_once() ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting,
                            no_device_status(keys));
        if (session.device_name()) {
            message::DeviceTelemetry t;
            t.telemetry = message::Telemetry{{"ready", "false"}};
            session.send_device(std::move(t));
        }
        session.settle();
        if (std::exchange(shown, false)) clear_device(reporter, keys);
        // What the device sends while it is let go, and until the next session, is read.
        if (!restarting) session.let_go();
        if (restarting || session.restart_pending()) {
            log::info(texts.log_target, "settings changed: starting a new session");
            continue;
        }
        const auto wait = backoff.next();
        log::info(texts.log_target, fmt::runtime(texts.waiting), session.connected_once() ? "reconnecting" : "retrying",
                  wait / settings.wait_unit);
        // Settings saved meanwhile end the wait: the next session tries them at once.
        if (!session.wait_until(DeviceSession::Clock::now() + wait) && session.is_shutdown()) break;
    }
    session.drop_left();
    if (shown) clear_device(reporter, keys);
    reporter.status(event::ActorStatus::Disconnected, no_device_status(keys));
}

}  // namespace wrenfold::actors
