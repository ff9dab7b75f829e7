#include "app/src/actors/openconnect/server.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/src/actors/openconnect/mapper.hpp"
#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/actors/backoff.hpp"
#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "app/src/runtime/actors/shutdown_watch.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/net/tcp.hpp"
#include "app/src/runtime/shot_id.hpp"
#include "app/src/runtime/text/fixed.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "json/src/lossy.hpp"
#include "json/src/utf8.hpp"
#include "model/src/event.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::openconnect {
namespace {

using message::WrenfoldMessage;
using open_connect::api::GsProMessage;
using open_connect::api::GsProResponse;
using orvane::message::Severity;
using text::fixed;

constexpr std::string_view kAudit = "audit";

// What a client sets, cleared when it leaves: its address, its device and its readiness.
constexpr std::array<std::string_view, 1> kClientStatusKeys{"peer"};
constexpr std::array<std::string_view, 1> kClientTelemetryKeys{"ball_detected"};
constexpr DeviceKeys kClientKeys{kClientStatusKeys, kClientTelemetryKeys};

// The standing alert of a bind that fails.
constexpr std::string_view kBindAlert = "bind";

std::string whole_seconds(std::chrono::milliseconds d) {
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// What a client connection does next.
enum class Next {
    Read,  // wait for the client's bytes
    Turn,  // a whole message waits for its turn
    End,   // the connection ends
};

// One client connection: its unconsumed bytes and what has been published for it.
class Client {
public:
    Client(net::TcpStream& stream, const net::SocketAddr& peer, const OpenConnectTimings& timings,
           Reporter& reporter, const ShutdownWatch& stop, Pace& pace)
        : stream_(stream), peer_(peer.to_string()), timings_(timings), reporter_(reporter), stop_(stop), pace_(pace) {
        buffer_.reserve(chunk_.size());
    }

    // Reads what is there, then handles the whole messages as their turns come. Reads ahead
    // no further than a chunk past an unfinished message (or twice its size, so that a large
    // one is parsed a few times, not once per chunk): messages wait for their turn in TCP.
    Next pass() {
        bool got = false;
        for (;;) {
            if (stop_.is_set()) return Next::End;
            auto n = stream_.read_available(chunk_);
            if (!n) {
                const auto& error = n.error();
                if (error.is_no_data() || error.kind == net::IoErrorKind::Interrupted) break;
                reporter_.warn("openconnect server: {} read error: {}", peer_, error.text());
                reporter_.alert(Severity::Warn, "OpenConnect read error: {}", error.text());
                return Next::End;
            }
            if (*n == 0) {
                closed_ = true;
                break;
            }
            buffer_.append(chunk_.data(), *n);
            got = true;
            const auto read_ahead = std::min(std::max(unfinished_ + chunk_.size(), 2 * unfinished_), kMaxBuffered + 1);
            if (buffer_.size() >= read_ahead) {
                if (const auto next = drain(); next != Next::Read) return next;
                if (over_limit()) return Next::End;
            }
            // A short read took all there was; the wait reports the rest (or the close).
            if (*n < chunk_.size()) break;
        }
        if (!got && !closed_) return Next::Read;
        return resume();
    }

    // Handles what waited for its turn, and whatever followed it.
    Next resume() {
        const auto next = drain();
        if (next != Next::Read) return next;
        if (over_limit()) return Next::End;
        if (closed_) {
            // What came before the close has been handled.
            reporter_.info("openconnect server: {} disconnected", peer_);
            return Next::End;
        }
        return Next::Read;
    }

    // The client is gone: what it set no longer stands.
    void left() const {
        if (announced_) clear_device(reporter_, kClientKeys);
    }

private:
    // The reader's text can quote the client's own bytes.
    void malformed(const std::string& error) {
        const auto shown = text::escape_for_log(error);
        reporter_.warn("openconnect server: malformed message: {}", shown);
        reporter_.alert(Severity::Warn, "OpenConnect parse error: {}", shown);
    }

    // Whole messages do not count against the limit: only an unfinished one does.
    bool over_limit() const {
        if (buffer_.size() <= kMaxBuffered) return false;
        reporter_.warn("openconnect server: {} exceeded {} buffered bytes, dropping", peer_, kMaxBuffered);
        reporter_.alert(Severity::Warn, "OpenConnect peer sent unparsable data, dropping connection");
        return true;
    }

    // Handles the whole messages at the front of the buffer, each in its turn.
    Next drain() {
        std::size_t consumed = 0;
        auto next = Next::Read;
        unfinished_ = 0;
        for (;;) {
            if (stop_.is_set()) {
                next = Next::End;
                break;
            }
            const auto rest = std::string_view(buffer_).substr(consumed);
            auto parsed = open_connect::api::read_next<GsProMessage>(rest);
            if (!parsed) {
                // The rest is still on its way.
                if (parsed.error().is_eof()) {
                    unfinished_ = rest.size();
                    break;
                }
                malformed(parsed.error().text());
                consumed = buffer_.size();
                break;
            }
            if (!*parsed) {
                consumed = buffer_.size();
                break;
            }
            const auto end = (*parsed)->end;
            const auto handled = handle((*parsed)->value, json::lossy_utf8(rest.substr(0, end)));
            if (handled == Next::Turn) {
                next = Next::Turn;
                break;
            }
            consumed += end;
            if (handled == Next::End) {
                next = Next::End;
                break;
            }
        }
        buffer_.erase(0, consumed);
        return next;
    }

    // Handles one message once it has its turn: Turn when it has none yet (nothing is done),
    // End when its reply could not be written. A refused message takes no turn: it reaches
    // the bus only as a limited alert.
    Next handle(const GsProMessage& message, const std::string& json_text) {
        const auto& options = message.shot_data_options;
        std::optional<Shot> shot;
        const bool shot_sent = !options.is_heart_beat && options.contains_ball_data;
        if (shot_sent) shot = map_shot(message);
        if (!shot_sent || shot)
            if (!pace_.take()) return Next::Turn;
        if (log::enabled(log::Level::Info, kAudit))
            reporter_.line(log::Level::Info, kAudit, "{} received {} | {}", reporter_.sender().actor_id(),
                           text::escape_for_log(json_text), text::escape_for_log(open_connect::api::debug(message)));
        if (shot_sent && !shot) {
            // Numbers past what a double holds once converted: nothing can show or pass them
            // on, so the message is refused like a malformed one.
            malformed(fmt::format("shot #{}: a value is out of range", message.shot_number));
            return Next::Read;
        }

        const auto device = device_name(message.device_id);
        std::vector<WrenfoldMessage> burst;
        if (!announced_) {
            message::DeviceTelemetry announcement;
            announcement.model = std::string(device);
            burst.push_back(WrenfoldMessage(std::move(announcement)).with_device(device));
            announced_ = true;
        }
        if (last_ready_ != options.launch_monitor_is_ready) {
            message::DeviceTelemetry telemetry;
            telemetry.telemetry = message::Telemetry{
                {"ready", options.launch_monitor_is_ready ? "true" : "false"},
                {"ball_detected", options.launch_monitor_ball_detected ? "true" : "false"}};
            burst.push_back(WrenfoldMessage(std::move(telemetry)).with_device(device));
            last_ready_ = options.launch_monitor_is_ready;
        }

        std::string reply_text = "Heartbeat received";
        if (shot) {
            add_shot(burst, device, message, *shot, json_text);
            reply_text = "Shot received";
        }
        // One burst, one wake-up for every receiver; the log line follows the publication.
        if (!burst.empty()) reporter_.sender().send_all(std::move(burst));
        if (shot) {
            reporter_.info("openconnect <- shot #{}: {}mph VLA={} HLA={} spin={}/{}", message.shot_number,
                           fixed(message.ball_data.speed, 1), fixed(message.ball_data.vla, 1),
                           fixed(message.ball_data.hla, 1), shot->ball.backspin_rpm.value_or(0),
                           shot->ball.sidespin_rpm.value_or(0));
        }

        const auto reply = GsProResponse::ok(std::move(reply_text));
        const auto encoded = open_connect::api::to_json(reply);
        if (log::enabled(log::Level::Info, kAudit))
            reporter_.line(log::Level::Info, kAudit, "{} sent {} | {}", reporter_.sender().actor_id(),
                           text::escape_for_log(encoded), text::escape_for_log(open_connect::api::debug(reply)));
        if (auto r = stream_.write_all(encoded, timings_.write_timeout, stop_.fd()); !r) {
            // A stop during the wait for room is no failure of the client's.
            if (r.error().kind != net::IoErrorKind::Cancelled)
                reporter_.warn("openconnect server: write failed: {}", r.error().text());
            return Next::End;
        }
        return Next::Read;
    }

    // The client's device id, cut to a name's length on a character boundary; the first cut
    // of the connection is logged.
    std::string_view device_name(std::string_view id) {
        const auto kept = json::utf8_cut(id, timings_.device_id_bytes);
        if (kept < id.size() && !device_cut_logged_) {
            reporter_.warn("openconnect server: device id of {} bytes cut to {}", id.size(), kept);
            device_cut_logged_ = true;
        }
        return id.substr(0, kept);
    }

    struct Shot {
        orvane::types::BallFlight ball;
        std::optional<orvane::types::ClubData> club;
        std::optional<orvane::types::FaceImpact> impact;
    };

    // The message's shot in the shot model; none when a value is not finite in some unit.
    static std::optional<Shot> map_shot(const GsProMessage& message) {
        Shot shot{mapper::map_ball(message), std::nullopt, std::nullopt};
        if (message.shot_data_options.contains_club_data) {
            shot.club = mapper::map_club(message.club_data);
            shot.impact = mapper::map_impact(message.club_data);
        }
        const event::ShotData whole{"", message.shot_number, shot.ball, shot.club, shot.impact};
        if (!whole.finite_in_every_unit()) return std::nullopt;
        return shot;
    }

    void add_shot(std::vector<WrenfoldMessage>& burst, std::string_view device, const GsProMessage& message,
                  const Shot& shot, const std::string& json_text) const {
        const message::ShotKey key{shots::new_shot_id(), message.shot_number};
        // Cut once; each event gets a copy of what is kept.
        const auto payload = message::RawPayload::of_text(json_text);
        const auto add = [&](message::WrenfoldEvent event) {
            burst.push_back(WrenfoldMessage(std::move(event)).with_device(device).raw(payload));
        };
        add(message::ShotTrigger{key});
        add(message::BallFlight{key, shot.ball});
        if (shot.club) {
            add(message::ClubPath{key, *shot.club});
            if (shot.impact) add(message::FaceImpact{key, *shot.impact});
        }
        add(message::ShotFinished{key});
    }

    net::TcpStream& stream_;
    std::string peer_;
    const OpenConnectTimings& timings_;
    Reporter& reporter_;
    const ShutdownWatch& stop_;
    Pace& pace_;

    std::string buffer_;
    std::array<char, 65536> chunk_{};
    std::size_t unfinished_ = 0;  // the bytes of the unfinished message at the front, if any
    bool closed_ = false;         // the client has closed its side
    std::optional<bool> last_ready_;
    bool announced_ = false;
    bool device_cut_logged_ = false;
};

// Serves one client until it leaves, misbehaves or the actor is stopped; closes the stream.
void serve(net::TcpStream stream, const net::SocketAddr& peer, const OpenConnectTimings& timings, Reporter& reporter,
           const ShutdownWatch& stop, Pace& pace) {
    // Reads never wait: the thread waits for the socket and the flag together instead.
    if (auto r = stream.set_nonblocking(true); !r)
        reporter.warn("openconnect server: set_nonblocking failed: {}", r.error().text());
    (void)stream.set_nodelay(true);
    // A client whose machine vanished is found out soon: only one is served at a time, and the
    // same program coming back would otherwise wait for hours.
    (void)stream.set_keepalive(timings.keepalive);
    reporter.status(event::ActorStatus::Connected, {{"peer", peer.to_string()}});

    Client client(stream, peer, timings, reporter, stop, pace);
    auto next = Next::Read;
    while (next != Next::End && !stop.is_set()) {
        if (next == Next::Turn) {
            // The socket is left unread meanwhile: the client's writes wait in TCP.
            if (stop.sleep_until(pace.ready_at())) break;
            next = client.resume();
            continue;
        }
        std::array<Watch, 1> watch{Watch{stream.native_handle(), POLLIN}};
        wait_for_work(stop.fd(), watch, std::nullopt);
        if (stop.is_set()) break;
        if (watch[0].revents != 0) next = client.pass();
    }
    client.left();
}

// Clients accepted while the pace has no turn, served in the order they came. One place per
// host: a host that connects over and over holds one place in line instead of the listen
// queue, which every other host needs to reach the server.
class WaitingRoom {
public:
    struct Guest {
        net::TcpStream stream;
        net::SocketAddr peer;
    };

    // A newcomer whose host already waits, or past the room's size, is closed unserved, as the
    // full listen queue would have refused it.
    void admit(net::TcpStream stream, net::SocketAddr peer) {
        std::erase_if(guests_, [](const Guest& g) { return g.stream.gone_unheard(); });
        const auto host = peer.host();
        if (guests_.size() >= kMostWaiting ||
            std::ranges::any_of(guests_, [&](const Guest& g) { return g.peer.host() == host; }))
            return;
        guests_.push_back(Guest{std::move(stream), std::move(peer)});
    }

    // The first guest still there, when the pace has a turn for it.
    std::optional<Guest> next(Pace& pace) {
        while (!guests_.empty() && guests_.front().stream.gone_unheard()) guests_.pop_front();
        if (guests_.empty() || !pace.take()) return std::nullopt;
        auto guest = std::move(guests_.front());
        guests_.pop_front();
        return guest;
    }

    bool empty() const { return guests_.empty(); }

private:
    static constexpr std::size_t kMostWaiting = 32;
    std::deque<Guest> guests_;
};

}  // namespace

void run(const net::SocketAddr& bind, const OpenConnectTimings& timings, const bus::BusSender& sender) {
    const ShutdownWatch stop(sender.shutdown_flag());
    Reporter reporter(sender, kTarget, std::nullopt, timings.limits);
    // One pace for every client: a client that reconnects starts with no fresh burst.
    Pace pace(timings.pace);
    const auto listen_text = bind.to_string();
    Backoff backoff{timings.bind_backoff_step, timings.bind_backoff_max, timings.bind_backoff_step};
    bool bind_failed = false;
    for (;;) {
        if (stop.is_set()) {
            log::info(kTarget, "openconnect server: shutting down");
            return;
        }
        reporter.status(event::ActorStatus::Starting, {{"bind", listen_text}});
        auto listener = net::TcpListener::bind(bind);
        if (!listener) {
            const auto& error = listener.error().text();
            const auto wait = backoff.next();
            log::warn(kTarget, "openconnect server: bind {} failed: {}, retrying in {}", listen_text, error,
                      whole_seconds(wait));
            // It stands for dashboards opened later, until a bind succeeds.
            reporter.standing_alert(std::string(kBindAlert), Severity::Error,
                                    fmt::format("OpenConnect server could not bind {}: {}", listen_text, error));
            reporter.status(event::ActorStatus::Starting, {{"bind", listen_text}, {"error", error}});
            bind_failed = true;
            stop.sleep_until(std::chrono::steady_clock::now() + wait);
            continue;
        }
        backoff.reset();
        // Accepts only once the wait reports a client, so a blocking listener costs no stop.
        if (auto r = listener->set_nonblocking(true); !r)
            log::warn(kTarget, "openconnect server: set_nonblocking failed: {}", r.error().text());
        log::info(kTarget, "openconnect server: listening on {}", listen_text);
        message::Telemetry listening{{"bind", listen_text}};
        if (std::exchange(bind_failed, false)) {
            reporter.clear_standing_alert(kBindAlert);
            listening.emplace("error", "");
        }
        reporter.status(event::ActorStatus::Disconnected, std::move(listening));

        // Clients that come and go publish statuses too, so they take turns of the pace; the
        // listen queue is read on while they wait.
        WaitingRoom waiting;
        for (;;) {
            if (stop.is_set()) {
                log::info(kTarget, "openconnect server: shutting down");
                return;
            }
            auto guest = waiting.next(pace);
            if (!guest) {
                std::array<Watch, 1> watch{Watch{listener->native_handle(), POLLIN}};
                wait_for_work(stop.fd(), watch,
                              waiting.empty() ? std::nullopt : std::optional(pace.ready_at()));
                if (stop.is_set() || watch[0].revents == 0) continue;
                auto accepted = listener->accept();
                if (!accepted) {
                    const auto& error = accepted.error();
                    if (error.kind == net::IoErrorKind::WouldBlock) continue;
                    reporter.warn("openconnect server: accept failed: {}", error.text());
                    break;  // bind again at once
                }
                auto& [stream, peer] = *accepted;
                // A client that came and went without a word leaves no trace.
                if (!stream.gone_unheard()) waiting.admit(std::move(stream), std::move(peer));
                continue;
            }
            auto& [stream, peer] = *guest;
            // What this client causes is limited apart from what earlier clients caused.
            reporter.set_peer(peer.host());
            reporter.info("openconnect server: {} connected", peer.to_string());
            serve(std::move(stream), peer, timings, reporter, stop, pace);
            reporter.set_peer({});
            if (stop.is_set()) return;
            message::Telemetry listening_again{{"bind", listen_text}};
            for (const auto key : kClientStatusKeys) listening_again.emplace(key, "");
            reporter.status(event::ActorStatus::Disconnected, std::move(listening_again));
        }
    }
}

}  // namespace wrenfold::actors::openconnect
