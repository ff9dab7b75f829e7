#include "app/src/actors/gspro/link.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/src/actors/gspro/mapper.hpp"
#include "app/src/actors/gspro/answers.hpp"
#include "app/src/actors/gspro/in_doubt.hpp"
#include "app/src/actors/gspro/live_route.hpp"
#include "app/src/actors/gspro/succession.hpp"
#include "app/src/open_connect/client.hpp"
#include "app/src/runtime/actors/backoff.hpp"
#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/actors/shutdown_watch.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "app/src/runtime/text/fixed.hpp"
#include "json/src/lossy.hpp"
#include "json/src/overloaded.hpp"
#include "model/src/message.hpp"
#include "model/src/message/debug_text.hpp"
#include "model/src/shot_aggregator.hpp"

namespace wrenfold::actors::gspro {
namespace {

using Clock = std::chrono::steady_clock;
using message::WrenfoldMessage;
using open_connect::Outgoing;
using orvane::message::Handedness;
using orvane::message::Severity;
using text::fixed;
namespace api = open_connect::api;

constexpr std::string_view kAudit = "audit";

using json::Overloaded;

std::string whole_seconds(std::chrono::milliseconds d) {
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// JSON has no place for a value that is not finite: such a shot would reach GSPro with null.
bool finite(const api::GsProMessage& m) {
    const auto& b = m.ball_data;
    const auto& c = m.club_data;
    const double values[] = {b.speed,
                             b.spin_axis,
                             b.total_spin,
                             b.back_spin,
                             b.side_spin,
                             b.hla,
                             b.vla,
                             b.carry_distance.value_or(0.0),
                             c.speed,
                             c.angle_of_attack,
                             c.face_to_target,
                             c.lie,
                             c.loft,
                             c.path,
                             c.speed_at_impact,
                             c.vertical_face_impact,
                             c.horizontal_face_impact,
                             c.closure_rate};
    for (const double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Shots that may not have reached GSPro, told in a warning and an alert that no limiter folds.
void tell_unanswered(const Reporter& reporter, const std::vector<ShotRef>& shots) {
    if (!shots.empty()) reporter.shots_in_doubt(unanswered_text(shots), "gspro bridge: ");
}

// What outlives one connection: the routing in force (changed where the link runs), what the
// bus told (each monitor's readiness, the shot mode, the handedness), the shots held (a shot
// open when a connection dies goes out on the next one once it finishes; finished ones wait
// while GSPro is away), and the status last published. It reads the bus whether or not GSPro
// is connected, so it never falls behind the bus however long GSPro is away.
class Link {
public:
    Link(Reporter& reporter, LiveRoute& live, bus::BusReceiver& receiver, const GsProTimings& timings)
        : reporter_(reporter), live_(live), receiver_(receiver), timings_(timings), route_(live.current()) {
        live_.changed();  // arms its descriptor
    }

    Reporter& reporter() { return reporter_; }
    bus::BusReceiver& receiver() { return receiver_; }
    const GsProRouting& routing() const { return route_.routing; }
    HeldShots& shots() { return shots_; }
    int route_fd() const { return live_.fd(); }

    bool ready() const { return readiness(route_.routing, mode_, readiness_); }
    Handedness handed() const { return handed_; }
    // Whether the readiness may have changed since the last call.
    bool take_readiness_dirty() { return std::exchange(readiness_dirty_, false); }

    // Raises the routing problems the link starts with.
    void announce() {
        for (const auto& problem : route_.problems) raise(problem);
    }
    std::string routing_note() const {
        std::string note;
        for (const auto& problem : route_.problems) note += (note.empty() ? "" : "; ") + problem.text;
        return note;
    }

    void status(event::ActorStatus status, message::Telemetry telemetry = {}) {
        status_ = status;
        reporter_.status(status, std::move(telemetry));
    }

    // Takes a routing that changed while it runs: the problems that ended are cleared, new
    // ones raised, and the status's "routing" says what stands now.
    void follow_route() {
        if (!live_.stale()) return;
        auto next = live_.changed();
        if (!next || *next == route_) return;
        for (const auto& was : route_.problems)
            if (std::none_of(next->problems.begin(), next->problems.end(),
                             [&](const RoutingProblem& p) { return p.key == was.key; }))
                reporter_.clear_standing_alert(alert_key(was));
        for (const auto& problem : next->problems)
            if (std::find(route_.problems.begin(), route_.problems.end(), problem) == route_.problems.end())
                raise(problem);
        route_ = std::move(*next);
        readiness_dirty_ = true;
        status(status_, {{std::string(kRoutingKey), routing_note()}});
    }

    // Hands every waiting bus message to the link; false once the actor must end. The link
    // stops once the monitors have ended: what they sent as they ended is read then too.
    bool pump() {
        follow_route();
        const auto handle = [&](const WrenfoldMessage& m) { on_message(m); };
        const auto lagged = [&](std::uint64_t) { drop_open_shots(); };
        const bool go_on = drain_bus(receiver_, handle, lagged);
        if (!go_on) drain_rest(receiver_, handle, lagged);
        tell_given_way(false);
        return go_on;
    }

    // The sooner of `deadline` and the time the shots that gave way are next told.
    Clock::time_point sooner(Clock::time_point deadline) const {
        return given_way_.empty() ? deadline : std::min(deadline, next_given_way_line_);
    }

    // Names the shots that gave way since it last did: at once when `now`, else at most once a
    // period, so that no limiter ever folds one and a flood costs one line a period.
    void tell_given_way(bool now) {
        if (given_way_.empty() || (!now && Clock::now() < next_given_way_line_)) return;
        tell_unanswered(reporter_, std::exchange(given_way_, {}));
        next_given_way_line_ = Clock::now() + timings_.given_way_period;
    }

    // A shot given up as unanswered, named with those that gave way at their next telling.
    void name_given_way(ShotRef shot) { given_way_.push_back(std::move(shot)); }
    // Shots that may not have reached GSPro when the link stops, named with the rest then.
    void name_at_stop(std::vector<ShotRef> shots) {
        for (auto& shot : shots) at_stop_.push_back(std::move(shot));
    }
    // Those, after the shots that gave way and were not told yet.
    std::vector<ShotRef> take_in_doubt() {
        auto out = std::exchange(given_way_, {});
        for (auto& shot : std::exchange(at_stop_, {})) out.push_back(std::move(shot));
        return out;
    }

    // Sleeps until `deadline`, reading the bus and following the routing meanwhile. False at
    // the stop.
    bool idle_until(Clock::time_point deadline) {
        std::array<Watch, 1> watch{Watch{route_fd(), POLLIN}};
        for (;;) {
            if (!pump()) return false;
            if (Clock::now() >= deadline) return true;
            wait_for_work(receiver_, watch, sooner(deadline));
        }
    }

private:
    static std::string alert_key(const RoutingProblem& problem) { return "routing." + problem.key; }
    void raise(const RoutingProblem& problem) {
        log::warn(kTarget, "{}", problem.text);
        reporter_.standing_alert(alert_key(problem), Severity::Warn, problem.text);
    }

    // The bus dropped messages for this link: a shot it had open may have lost a part in the
    // gap, and a shot goes to GSPro whole or not at all.
    void drop_open_shots() {
        std::vector<ShotRef> dropped;
        for (auto& open : shots_.open.drop_all()) dropped.push_back(ShotRef{std::move(open.actor), open.key.shot_number});
        if (dropped.empty()) return;
        reporter_.shots_in_doubt(
            in_doubt_text(dropped.size() == 1 ? "lost parts while this receiver lagged and was not sent"
                                              : "lost parts while this receiver lagged and were not sent",
                          dropped),
            "gspro bridge: ");
    }

    void on_message(const WrenfoldMessage& message) {
        const std::string& from = message.actor;
        auto& shots = shots_.open;
        std::visit(
            Overloaded{
                [&](const message::ShotTrigger& e) { shots.trigger(from, e.key); },
                [&](const message::BallFlight& e) {
                    if (auto* shot = shots.find(from, e.key)) shot->ball = *e.ball;
                },
                [&](const message::ClubPath& e) {
                    if (auto* shot = shots.find(from, e.key)) shot->club = *e.club;
                },
                [&](const message::FaceImpact& e) {
                    if (auto* shot = shots.find(from, e.key)) shot->impact = *e.impact;
                },
                [&](const message::ShotFinished& e) {
                    auto open = shots.take(from, e.key);
                    if (!open) return;
                    // A routing saved since the last pass decides this shot already.
                    follow_route();
                    const auto& routed = route_.routing.monitor_for(mode_);
                    if (routed && *routed != from) {
                        reporter_.debug("gspro bridge: skipping shot #{} from '{}' (routed to Some({}) for mode {})",
                                        e.key.shot_number, from, message::debug_quoted(*routed),
                                        config::debug_name(mode_));
                        return;
                    }
                    if (auto shot = std::move(*open).finish())
                        if (auto dropped = shots_.wait(std::move(*shot), timings_.max_waiting_shots))
                            given_way_.push_back(std::move(*dropped));
                },
                [&](const message::DeviceTelemetry& e) {
                    if (!e.telemetry) return;
                    const auto it = e.telemetry->find("ready");
                    if (it == e.telemetry->end()) return;
                    readiness_[from] = it->second == "true";
                    readiness_dirty_ = true;
                },
                [&](const message::SetDetectionMode& e) {
                    if (e.mode) {
                        mode_ = *e.mode;
                        readiness_dirty_ = true;
                    }
                    if (e.handed) handed_ = *e.handed;
                },
                [&](const message::ActorStatus& e) {
                    if (e.status == event::ActorStatus::Connected) return;
                    // The monitor's session ended: the shots it had open will not finish, and
                    // it has named them itself.
                    for (const auto& open : shots.drop_from(from))
                        reporter_.debug("gspro bridge: shot #{} from '{}' cut off by its session's end; dropped",
                                        open.key.shot_number, from);
                    if (e.status == event::ActorStatus::Starting) return;
                    const auto it = readiness_.find(from);
                    if (it == readiness_.end()) return;
                    it->second = false;
                    readiness_dirty_ = true;
                },
                [](const auto&) {},
            },
            message.event);
    }

    Reporter& reporter_;
    LiveRoute& live_;
    bus::BusReceiver& receiver_;
    const GsProTimings& timings_;
    Route route_;
    HeldShots shots_;
    event::ActorStatus status_ = event::ActorStatus::Starting;
    ReadinessTable readiness_;
    bool readiness_dirty_ = false;
    config::ShotDetectionMode mode_ = config::ShotDetectionMode::Full;
    Handedness handed_ = Handedness::RightHanded;
    std::vector<ShotRef> given_way_;                 // the oldest waiting shots, dropped for newer ones
    std::vector<ShotRef> at_stop_;                   // written and unanswered when the link stopped
    Clock::time_point next_given_way_line_{};         // when those may be told next
};

// One live connection to GSPro.
class Connection {
public:
    Connection(net::TcpStream& stream, Link& link, const GsProTimings& timings, const ShutdownWatch& stop)
        : stream_(stream),
          link_(link),
          timings_(timings),
          reporter_(link.reporter()),
          stop_(stop),
          client_(open_connect::ClientTimings{timings.first_heartbeat, timings.heartbeat_period, timings.answers},
                  Clock::now()),
          pace_(timings.pace) {}

    // Passes until the connection fails or the actor is stopped (success). Shots finished and
    // not yet written stay with the link.
    tl::expected<void, net::IoError> run() {
        bool readable = true;  // the first pass takes whatever is already there
        auto& unsent = link_.shots().unsent;
        for (;;) {
            // GSPro's answers are read and counted as they come; only what it asks of the bus
            // waits for its turn.
            if (readable)
                if (auto r = read_step(); !r) return r;
            player_.publish(reporter_, pace_);

            if (!link_.pump()) return {};

            // Every shot finished goes out, in the order they finished. The answers to a long
            // line of them are read between the writes.
            while (!unsent.empty()) {
                const auto waiting = std::move(unsent.front());
                unsent.pop_front();
                if (auto r = send_shot(waiting.shot); !r) return r;
                if (auto r = read_step(); !r) return r;
            }

            if (auto out = client_.heartbeat(link_.ready(), link_.take_readiness_dirty(), Clock::now()))
                if (auto r = send_heartbeat(*out); !r) return r;

            // Sleeps until GSPro sends something, what it asked has its turn, a bus message
            // arrives, the routing changes or the next heartbeat is due.
            auto deadline = link_.sooner(client_.next_heartbeat());
            if (!player_.empty()) deadline = std::min(deadline, pace_.ready_at());
            std::array<Watch, 2> watch{Watch{stream_.native_handle(), POLLIN}, Watch{link_.route_fd(), POLLIN}};
            wait_for_work(link_.receiver(), watch, deadline);
            readable = watch[0].revents != 0;
        }
    }

    std::vector<ShotRef> unanswered() { return client_.unanswered(Clock::now()); }

    // After a stop: the shots finished meanwhile go out when `write` (the stream holds no
    // message cut short, and no link that replaces this one takes them), and GSPro's answers to
    // the shots written last are given until `until` (or the connection ends) to come in; the
    // shots they answer are then no longer in doubt.
    void finish(Clock::time_point until, bool write) {
        auto& unsent = link_.shots().unsent;
        while (write && !unsent.empty() && Clock::now() < until) {
            const auto waiting = std::move(unsent.front());
            unsent.pop_front();
            write = send_shot(waiting.shot, until) && read_step();
        }
        await_answers(until);
    }

private:
    void await_answers(Clock::time_point until) {
        while (!client_.all_answered(Clock::now()) && Clock::now() < until) {
            std::array<Watch, 1> watch{Watch{stream_.native_handle(), POLLIN}};
            wait_for_work(-1, watch, until);
            auto n = stream_.read_available(chunk_);
            if (!n && (n.error().is_no_data() || n.error().kind == net::IoErrorKind::Interrupted)) continue;
            if (!n || *n == 0) return;
            (void)client_.receive(std::string_view(chunk_.data(), *n), Clock::now());
        }
    }

    tl::expected<void, net::IoError> read_step() {
        auto n = stream_.read_available(chunk_);
        if (!n) {
            const auto& error = n.error();
            if (error.is_no_data() || error.kind == net::IoErrorKind::Interrupted) return {};
            reporter_.warn("gspro <- read error: {}", error.text());
            reporter_.alert(Severity::Warn, "GSPro read error: {}", error.text());
            return tl::unexpected(error);
        }
        if (*n == 0) {
            reporter_.warn("gspro <- connection closed");
            reporter_.alert(Severity::Warn, "GSPro closed the connection");
            return tl::unexpected(net::IoError{net::IoErrorKind::ConnectionReset, "connection closed by GSPro"});
        }
        on_bytes(std::string_view(chunk_.data(), *n));
        return {};
    }

    void on_bytes(std::string_view bytes) {
        auto outcome = client_.receive(bytes, Clock::now());
        if (log::enabled(log::Level::Info, kAudit)) {
            std::string forms;
            for (const auto& response : outcome.responses) {
                forms += forms.empty() ? " | " : "; ";
                forms += api::debug(response);
            }
            reporter_.line(log::Level::Info, kAudit, "{} received response {}{}", reporter_.sender().actor_id(),
                           text::escape_for_log(json::lossy_utf8(bytes)), text::escape_for_log(forms));
        }
        for (const auto& response : outcome.responses) player_.merge(answers::read_response(response, reporter_));
        if (outcome.error) answers::report_parse_error(*outcome.error, reporter_);
    }

    // The shot goes out first; its log lines follow. Once stopped, the write has until `last`
    // and no stop to watch.
    tl::expected<void, net::IoError> send_shot(const event::ShotData& shot,
                                               std::optional<Clock::time_point> last = std::nullopt) {
        auto message = map_shot(shot, link_.handed());
        if (!finite(message)) {
            reporter_.warn("gspro bridge: shot #{} from {} not sent: a value is out of range", message.shot_number,
                           shot.actor);
            reporter_.alert(Severity::Warn, "Shot #{} from {} not sent to GSPro: a value is out of range",
                            message.shot_number, shot.actor);
            return {};
        }
        const auto out = client_.shot(std::move(message), shot.actor, Clock::now());
        for (auto& given_up : client_.take_given_up()) link_.name_given_way(std::move(given_up));
        if (auto r = write(out, last); !r) return r;
        const auto& m = out.message;
        const auto& ball = m.ball_data;
        const log::Batch one_write;
        reporter_.line(log::Level::Info, answers::kTarget, "gspro -> shot #{}: {}mph {}vla {}hla {}yd carry {}spin",
                       m.shot_number, fixed(ball.speed, 1), fixed(ball.vla, 1), fixed(ball.hla, 1),
                       fixed(ball.carry_distance.value_or(0.0), 0), fixed(ball.total_spin, 0));
        if (m.shot_data_options.contains_club_data) {
            const auto& club = m.club_data;
            reporter_.line(log::Level::Info, answers::kTarget, "gspro ->   club: {}mph aoa={} face={} path={} loft={}",
                           fixed(club.speed, 1), fixed(club.angle_of_attack, 1), fixed(club.face_to_target, 1),
                           fixed(club.path, 1), fixed(club.loft, 1));
        }
        return {};
    }

    tl::expected<void, net::IoError> send_heartbeat(const Outgoing& out) {
        reporter_.debug("gspro -> heartbeat (ready={})", out.message.shot_data_options.launch_monitor_is_ready);
        return write(out);
    }

    tl::expected<void, net::IoError> write(const Outgoing& out, std::optional<Clock::time_point> last = std::nullopt) {
        if (log::enabled(log::Level::Info, kAudit))
            reporter_.line(log::Level::Info, kAudit, "{} sent {} {} | {}", reporter_.sender().actor_id(), out.what(),
                           text::escape_for_log(out.bytes), text::escape_for_log(api::debug(out.message)));
        const auto written =
            last ? stream_.write_all(out.bytes, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::max(*last - Clock::now(), Clock::duration::zero())))
                 : stream_.write_all(out.bytes, timings_.write_timeout, stop_.fd());
        if (!written) return tl::unexpected(written.error());
        return {};
    }

    net::TcpStream& stream_;
    Link& link_;
    const GsProTimings& timings_;
    Reporter& reporter_;
    const ShutdownWatch& stop_;

    std::array<char, 4096> chunk_{};
    open_connect::Client client_;
    Pace pace_;                    // for what GSPro asks of the bus
    answers::PlayerChange player_;  // asked and not told yet
};

// "1 shot", "12 shots".
std::string shots_text(std::size_t n) { return fmt::format("{} {}", n, n == 1 ? "shot" : "shots"); }

tl::expected<void, net::IoError> connect_and_run(const net::SocketAddr& address, Link& link,
                                                const GsProTimings& timings, const ShutdownWatch& stop,
                                                bool& connected_once, Succession& legacy) {
    // The bus is read while the connection is under way.
    auto& receiver = link.receiver();
    bool running = true;
    auto stream = net::TcpStream::connect(address, timings.connect_timeout, receiver.wake_fd(),
                                          [&] { return running = link.pump(); });
    if (!running) return {};
    if (!stream) return tl::unexpected(stream.error());
    if (auto r = stream->set_nodelay(true); !r) return tl::unexpected(r.error());
    // A GSPro machine that vanished ends the connection (and the link redials) in seconds.
    if (auto r = stream->set_keepalive(timings.keepalive); !r) return tl::unexpected(r.error());
    // Reads never wait: the pass waits for the socket and the bus together instead.
    if (auto r = stream->set_nonblocking(true); !r) return tl::unexpected(r.error());

    connected_once = true;
    log::info(kTarget, "gspro bridge: connected to {}", address.to_string());
    link.status(event::ActorStatus::Connected);
    if (const auto& waiting = link.shots().unsent; !waiting.empty()) {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waiting.front().finished);
        log::info(kTarget, "gspro bridge: sending {} that waited for GSPro, the oldest for {}",
                  shots_text(waiting.size()), whole_seconds(age));
    }

    Connection connection(*stream, link, timings, stop);
    auto result = receiver.is_shutdown() ? tl::expected<void, net::IoError>{} : connection.run();
    const bool stopped = result || result.error().kind == net::IoErrorKind::Cancelled;
    if (stopped) {
        // The monitors have ended: the shots they finished last go out too, unless a write was
        // cut short by the stop or a link that replaces this one takes them.
        link.pump();
        connection.finish(Clock::now() + timings.answer_grace, result.has_value() && !legacy.expected());
        link.name_at_stop(connection.unanswered());
        return {};
    }
    // Shots written after GSPro's last answer may have died with the connection. Sending them
    // again could count them twice, so the golfer is told instead.
    tell_unanswered(link.reporter(), connection.unanswered());
    return result;
}

}  // namespace

void run(const net::SocketAddr& address, LiveRoute& live, const GsProTimings& timings,
         const OwnListeners& own_listeners, const bus::BusSender& sender, bus::BusReceiver& receiver,
         Succession* inheritance, Succession& legacy) {
    const ShutdownWatch stop(sender.shutdown_flag());
    Reporter reporter(sender, kTarget, std::nullopt, timings.limits);
    Link link(reporter, live, receiver, timings);
    // The link this one replaces left its place on the bus and the shots it held.
    if (inheritance)
        if (auto estate = inheritance->take()) {
            receiver.resume_at(std::move(estate->place));
            link.shots() = std::move(estate->shots);
        }
    link.announce();
    const std::string routing_note = link.routing_note();
    if (!routing_note.empty()) link.status(event::ActorStatus::Starting, {{std::string(kRoutingKey), routing_note}});
    // An earlier link under this id may have had a routing problem: the dashboards merge
    // telemetry, so its text would stand until replaced.
    bool clear_routing = routing_note.empty();
    Backoff backoff{timings.backoff_step, timings.backoff_max, timings.backoff_step};
    bool connected_once = false;
    for (;;) {
        if (stop.is_set()) break;
        const auto own = wait_while_own_server(address, own_listeners, timings.own_server_recheck, reporter,
                                               [&](Clock::time_point until) { return link.idle_until(until); });
        if (own == OwnServer::Stopped) break;
        const auto status = [&] {
            return connected_once ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting;
        };
        message::Telemetry cleared;
        if (own == OwnServer::Ended) cleared.emplace(kErrorKey, "");
        if (std::exchange(clear_routing, false)) cleared.emplace(kRoutingKey, "");
        link.status(status(), std::move(cleared));
        auto result = connect_and_run(address, link, timings, stop, connected_once, legacy);
        if (result) break;

        const auto text = "I/O error: " + result.error().text();
        const auto wait = backoff.next();
        reporter.info("gspro bridge: {}, retrying in {}", text, whole_seconds(wait));
        reporter.alert(Severity::Error, "GSPro connection failed: {}", text);
        link.status(status());
        // The bus is read while waiting: finished shots wait for the next connection, and the
        // readiness and the mode stay current. A stop ends the wait at once.
        if (!link.idle_until(Clock::now() + wait)) break;
    }
    link.pump();  // what the monitors sent as they ended, whichever way the link stopped
    // A link that replaces this one takes over its place on the bus and its shots; with none,
    // the golfer learns which shots may not have reached GSPro, in one line with the others.
    auto in_doubt = link.take_in_doubt();
    if (auto left = legacy.leave(Estate{std::move(receiver).release_place(), std::move(link.shots())}))
        for (auto& shot : left->shots.give_up()) in_doubt.push_back(std::move(shot));
    tell_unanswered(reporter, in_doubt);
    log::info(kTarget, "gspro bridge: shutting down");
}

}  // namespace wrenfold::actors::gspro
