#include "app/src/actors/gspro/link.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/src/actors/gspro/lossy_text.hpp"
#include "app/src/actors/gspro/mapper.hpp"
#include "app/src/actors/gspro/proto.hpp"
#include "app/src/actors/gspro/shot_table.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/model/message.hpp"
#include "app/src/model/message/debug_text.hpp"

namespace wrenfold::actors::gspro {
namespace {

using Clock = std::chrono::steady_clock;
using message::WrenfoldMessage;
using orvane::message::Handedness;
using orvane::message::Severity;

constexpr std::string_view kAudit = "audit";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

void publish_status(const bus::BusSender& sender, event::ActorStatus status) {
    sender.send(WrenfoldMessage(message::ActorStatus{status, {}}));
}

std::string whole_seconds(std::chrono::milliseconds d) {
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// One live connection to GSPro and everything learnt while it lasts.
class Connection {
public:
    Connection(net::TcpStream& stream, const GsProRouting& routing, const GsProTimings& timings,
               const bus::BusSender& sender, bus::BusReceiver& receiver)
        : stream_(stream),
          routing_(routing),
          timings_(timings),
          sender_(sender),
          receiver_(receiver),
          // Backdated so that the first heartbeat goes out `first_heartbeat` after connecting.
          last_heartbeat_(Clock::now() - (timings.heartbeat_period - timings.first_heartbeat)) {}

    // Passes until the connection fails or the actor is stopped (success).
    tl::expected<void, BridgeError> run() {
        for (;;) {
            bool activity = false;
            bool readiness_dirty = false;
            std::vector<event::ShotData> finished;

            if (auto r = read_step(activity); !r) return r;

            for (;;) {
                auto polled = receiver_.poll();
                if (polled.is_shutdown()) return {};
                if (polled.is_empty()) break;
                on_message(*polled.message(), readiness_dirty, finished);
            }

            // Every shot finished in this pass goes out, in the order they finished.
            for (const auto& shot : finished) {
                if (auto r = send_shot(shot); !r) return r;
                activity = true;
            }

            if (readiness_dirty) {
                const bool ready = readiness(routing_, mode_, readiness_);
                if (ready != last_ready_) {
                    if (auto r = send_heartbeat(ready); !r) return r;
                    last_heartbeat_ = Clock::now();
                    last_ready_ = ready;
                    activity = true;
                }
            }

            const auto now = Clock::now();
            if (now - last_heartbeat_ >= timings_.heartbeat_period) {
                last_heartbeat_ = now;
                last_ready_ = readiness(routing_, mode_, readiness_);
                if (auto r = send_heartbeat(last_ready_); !r) return r;
            } else if (!activity) {
                idle_wait(last_heartbeat_ + timings_.heartbeat_period - now);
            }

            if (receiver_.is_shutdown()) return {};
        }
    }

private:
    // Sleeps until GSPro sends something, a bus message arrives (the receiver was polled
    // empty, so its descriptor is armed) or the next heartbeat is due.
    void idle_wait(Clock::duration until_heartbeat) {
        std::array<net::ReadWait, 2> waits{net::ReadWait{stream_.native_handle()},
                                           net::ReadWait{receiver_.wake_fd()}};
        const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until_heartbeat);
        if (!net::wait_readable(waits, std::max(timeout, std::chrono::milliseconds{0})))
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }

    tl::expected<void, BridgeError> read_step(bool& activity) {
        auto n = stream_.read_available(chunk_);
        if (!n) {
            const auto& error = n.error();
            if (error.is_no_data() || error.kind == net::IoErrorKind::Interrupted) return {};
            log::warn(kTarget, "gspro <- read error: {}", error.text);
            alert(Severity::Warn, fmt::format("GSPro read error: {}", error.text));
            return tl::unexpected(BridgeError{error});
        }
        if (*n == 0) {
            log::warn(kTarget, "gspro <- connection closed");
            alert(Severity::Warn, "GSPro closed the connection");
            return tl::unexpected(
                BridgeError{net::IoError{net::IoErrorKind::ConnectionReset, "connection closed by GSPro"}});
        }
        on_bytes(std::string_view(chunk_.data(), *n));
        activity = true;
        return {};
    }

    void on_bytes(std::string_view bytes) {
        auto outcome = reader_.feed(bytes);
        if (log::enabled(log::Level::Info, kAudit)) {
            std::string forms;
            for (const auto& response : outcome.responses) {
                forms += forms.empty() ? " | " : "; ";
                forms += api::debug(response);
            }
            log::info(kAudit, "{} received response {}{}", sender_.actor_id(), lossy_text(bytes), forms);
        }
        for (const auto& response : outcome.responses) proto::handle_response(response, sender_);
        if (outcome.error) proto::report_parse_error(*outcome.error, sender_);
    }

    void on_message(const WrenfoldMessage& message, bool& readiness_dirty, std::vector<event::ShotData>& finished) {
        const std::string& from = message.actor;
        std::visit(
            Overloaded{
                [&](const message::ShotTrigger& e) { shots_.trigger(from, e.key); },
                [&](const message::BallFlight& e) {
                    if (auto* shot = shots_.find(from, e.key)) shot->ball = *e.ball;
                },
                [&](const message::ClubPath& e) {
                    if (auto* shot = shots_.find(from, e.key)) shot->club = *e.club;
                },
                [&](const message::FaceImpact& e) {
                    if (auto* shot = shots_.find(from, e.key)) shot->impact = *e.impact;
                },
                [&](const message::ShotFinished& e) {
                    auto open = shots_.take(from, e.key);
                    if (!open) return;
                    const auto& routed = routing_.monitor_for(mode_);
                    if (routed && *routed != from) {
                        log::debug(kTarget, "gspro bridge: skipping shot #{} from '{}' (routed to Some({}) for mode {})",
                                   e.key.shot_number, from, message::debug_quoted(*routed),
                                   config::debug_name(mode_));
                        return;
                    }
                    if (auto shot = std::move(*open).finish()) finished.push_back(std::move(*shot));
                },
                [&](const message::DeviceTelemetry& e) {
                    if (!e.telemetry) return;
                    const auto it = e.telemetry->find("ready");
                    if (it == e.telemetry->end()) return;
                    readiness_[from] = it->second == "true";
                    readiness_dirty = true;
                },
                [&](const message::SetDetectionMode& e) {
                    if (e.mode) {
                        mode_ = *e.mode;
                        readiness_dirty = true;
                    }
                    if (e.handed) handed_ = *e.handed;
                },
                [&](const message::ActorStatus& e) {
                    if (e.status != event::ActorStatus::Disconnected && e.status != event::ActorStatus::Reconnecting)
                        return;
                    const auto it = readiness_.find(from);
                    if (it == readiness_.end()) return;
                    it->second = false;
                    readiness_dirty = true;
                },
                [](const auto&) {},
            },
            message.event);
    }

    tl::expected<void, BridgeError> send_shot(const event::ShotData& shot) {
        const auto message = map_shot(shot, handed_);
        const auto& ball = message.ball_data;
        log::info(proto::kTarget, "gspro -> shot #{}: {}mph {}vla {}hla {}yd carry {}spin", message.shot_number,
                  proto::fixed(ball.speed, 1), proto::fixed(ball.vla, 1), proto::fixed(ball.hla, 1),
                  proto::fixed(ball.carry_distance.value_or(0.0), 0), proto::fixed(ball.total_spin, 0));
        if (message.shot_data_options.contains_club_data) {
            const auto& club = message.club_data;
            log::info(proto::kTarget, "gspro ->   club: {}mph aoa={} face={} path={} loft={}",
                      proto::fixed(club.speed, 1), proto::fixed(club.angle_of_attack, 1),
                      proto::fixed(club.face_to_target, 1), proto::fixed(club.path, 1), proto::fixed(club.loft, 1));
        }
        return write(message, "shot");
    }

    tl::expected<void, BridgeError> send_heartbeat(bool ready) {
        const auto message = api::GsProMessage::heartbeat_with_readiness(ready, ready);
        log::debug(kTarget, "gspro -> heartbeat (ready={})", ready);
        return write(message, "heartbeat");
    }

    tl::expected<void, BridgeError> write(const api::GsProMessage& message, std::string_view what) {
        const auto text = api::to_json(message);
        if (log::enabled(log::Level::Info, kAudit))
            log::info(kAudit, "{} sent {} {} | {}", sender_.actor_id(), what, text, api::debug(message));
        if (auto r = stream_.write_all(text, timings_.write_timeout); !r) return tl::unexpected(BridgeError{r.error()});
        return {};
    }

    void alert(Severity severity, std::string text) const {
        sender_.send(WrenfoldMessage(message::Alert{severity, std::move(text)}));
    }

    net::TcpStream& stream_;
    const GsProRouting& routing_;
    const GsProTimings& timings_;
    const bus::BusSender& sender_;
    bus::BusReceiver& receiver_;

    std::array<char, 4096> chunk_{};
    proto::ResponseReader reader_;
    ReadinessTable readiness_;
    ShotTable shots_;
    config::ShotDetectionMode mode_ = config::ShotDetectionMode::Full;
    Handedness handed_ = Handedness::RightHanded;
    bool last_ready_ = false;
    Clock::time_point last_heartbeat_;
};

tl::expected<void, BridgeError> connect_and_run(const net::SocketAddr& address, const GsProRouting& routing,
                                                const GsProTimings& timings, const bus::BusSender& sender,
                                                bus::BusReceiver& receiver, bool& connected_once) {
    auto stream = net::TcpStream::connect(address, timings.connect_timeout);
    if (!stream) return tl::unexpected(BridgeError{stream.error()});
    if (auto r = stream->set_nodelay(true); !r) return tl::unexpected(BridgeError{r.error()});
    // Reads never wait: the pass waits for the socket and the bus together instead.
    if (auto r = stream->set_nonblocking(true); !r) return tl::unexpected(BridgeError{r.error()});

    connected_once = true;
    log::info(kTarget, "gspro bridge: connected to {}", address.to_string());
    publish_status(sender, event::ActorStatus::Connected);

    Connection connection(*stream, routing, timings, sender, receiver);
    if (receiver.is_shutdown()) return {};
    return connection.run();
}

}  // namespace

void run(const net::SocketAddr& address, const GsProRouting& routing, const GsProTimings& timings,
         const bus::BusSender& sender, bus::BusReceiver& receiver) {
    auto wait = timings.backoff_step;
    bool connected_once = false;
    for (;;) {
        if (receiver.is_shutdown()) break;
        const auto status = [&] {
            return connected_once ? event::ActorStatus::Reconnecting : event::ActorStatus::Starting;
        };
        publish_status(sender, status());
        auto result = connect_and_run(address, routing, timings, sender, receiver, connected_once);
        if (result) break;

        const auto text = result.error().text();
        log::info(kTarget, "gspro bridge: {}, retrying in {}", text, whole_seconds(wait));
        sender.send(WrenfoldMessage(message::Alert{Severity::Error, fmt::format("GSPro connection failed: {}", text)}));
        publish_status(sender, status());
        // The bus is left alone while waiting: what arrives meanwhile is handled by the next
        // connection's first pass.
        std::this_thread::sleep_for(wait);
        wait = std::min(wait + timings.backoff_step, timings.backoff_max);
    }
    log::info(kTarget, "gspro bridge: shutting down");
}

}  // namespace wrenfold::actors::gspro
