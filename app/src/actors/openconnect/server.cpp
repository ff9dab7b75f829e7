#include "app/src/actors/openconnect/server.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/src/actors/gspro/api.hpp"
#include "app/src/actors/gspro/lossy_text.hpp"
#include "app/src/actors/gspro/proto.hpp"
#include "app/src/actors/openconnect/mapper.hpp"
#include "app/src/actors/mock/shot_id.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/model/message.hpp"

namespace wrenfold::actors::openconnect {
namespace {

using gspro::api::GsProMessage;
using gspro::api::GsProResponse;
using message::WrenfoldMessage;
using orvane::message::Severity;

constexpr std::string_view kAudit = "audit";

void publish_status(const bus::BusSender& sender, event::ActorStatus status, std::string key, std::string value) {
    message::Telemetry telemetry;
    telemetry.emplace(std::move(key), std::move(value));
    sender.send(WrenfoldMessage(message::ActorStatus{status, std::move(telemetry)}));
}

void alert(const bus::BusSender& sender, Severity severity, std::string text) {
    sender.send(WrenfoldMessage(message::Alert{severity, std::move(text)}));
}

std::string whole_seconds(std::chrono::milliseconds d) {
    return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// One client connection: its unconsumed bytes and what has been published for it.
class Client {
public:
    Client(net::TcpStream& stream, const net::SocketAddr& peer, const OpenConnectTimings& timings,
           const bus::BusSender& sender)
        : stream_(stream), peer_(peer.to_string()), timings_(timings), sender_(sender) {
        buffer_.reserve(chunk_.size());
    }

    // Reads once and handles what completed. False: the connection ends.
    bool pass() {
        auto n = stream_.read(chunk_);
        if (!n) {
            const auto& error = n.error();
            if (error.is_no_data() || error.kind == net::IoErrorKind::Interrupted) return true;
            log::warn(kTarget, "openconnect server: {} read error: {}", peer_, error.text);
            alert(sender_, Severity::Warn, fmt::format("OpenConnect read error: {}", error.text));
            return false;
        }
        if (*n == 0) {
            log::info(kTarget, "openconnect server: {} disconnected", peer_);
            return false;
        }
        buffer_.append(chunk_.data(), *n);
        if (buffer_.size() > kMaxBuffered) {
            log::warn(kTarget, "openconnect server: {} exceeded {} buffered bytes, dropping", peer_, kMaxBuffered);
            alert(sender_, Severity::Warn, "OpenConnect peer sent unparsable data, dropping connection");
            return false;
        }
        return drain();
    }

private:
    // Handles every whole message at the front of the buffer. False when a reply could not
    // be written.
    bool drain() {
        std::size_t consumed = 0;
        bool ok = true;
        for (;;) {
            const auto rest = std::string_view(buffer_).substr(consumed);
            auto next = gspro::api::read_next<GsProMessage>(rest);
            if (!next) {
                if (next.error().is_eof()) break;  // the rest is still on its way
                const auto text = next.error().text();
                log::warn(kTarget, "openconnect server: malformed message: {}", text);
                alert(sender_, Severity::Warn, fmt::format("OpenConnect parse error: {}", text));
                consumed = buffer_.size();
                break;
            }
            if (!*next) {
                consumed = buffer_.size();
                break;
            }
            const auto end = (*next)->end;
            const auto json_text = gspro::lossy_text(rest.substr(0, end));
            consumed += end;
            if (!handle((*next)->value, json_text)) {
                ok = false;
                break;
            }
        }
        buffer_.erase(0, consumed);
        return ok;
    }

    bool handle(const GsProMessage& message, const std::string& json_text) {
        if (log::enabled(log::Level::Info, kAudit))
            log::info(kAudit, "{} received {} | {}", sender_.actor_id(), json_text, gspro::api::debug(message));

        const auto& options = message.shot_data_options;
        if (!announced_) {
            message::DeviceTelemetry announcement;
            announcement.model = message.device_id;
            sender_.send(WrenfoldMessage(std::move(announcement)).with_device(message.device_id));
            announced_ = true;
        }
        if (last_ready_ != options.launch_monitor_is_ready) {
            message::DeviceTelemetry telemetry;
            telemetry.telemetry = message::Telemetry{
                {"ready", options.launch_monitor_is_ready ? "true" : "false"},
                {"ball_detected", options.launch_monitor_ball_detected ? "true" : "false"}};
            sender_.send(WrenfoldMessage(std::move(telemetry)).with_device(message.device_id));
            last_ready_ = options.launch_monitor_is_ready;
        }

        std::string reply_text = "Heartbeat received";
        if (!options.is_heart_beat && options.contains_ball_data) {
            emit_shot(message, json_text);
            reply_text = "Shot received";
        }

        const auto reply = GsProResponse::ok(std::move(reply_text));
        const auto encoded = gspro::api::to_json(reply);
        if (log::enabled(log::Level::Info, kAudit))
            log::info(kAudit, "{} sent {} | {}", sender_.actor_id(), encoded, gspro::api::debug(reply));
        if (auto r = stream_.write_all(encoded, timings_.write_timeout); !r) {
            log::warn(kTarget, "openconnect server: write failed: {}", r.error().text);
            return false;
        }
        return true;
    }

    void emit_shot(const GsProMessage& message, const std::string& json_text) {
        const message::ShotKey key{mock::new_shot_id(), message.shot_number};
        const auto ball = mapper::map_ball(message);
        log::info(kTarget, "openconnect <- shot #{}: {}mph VLA={} HLA={} spin={}/{}", message.shot_number,
                  gspro::proto::fixed(message.ball_data.speed, 1), gspro::proto::fixed(message.ball_data.vla, 1),
                  gspro::proto::fixed(message.ball_data.hla, 1), ball.backspin_rpm.value_or(0),
                  ball.sidespin_rpm.value_or(0));

        const auto publish = [&](message::WrenfoldEvent event) {
            sender_.send(WrenfoldMessage(std::move(event))
                             .with_device(message.device_id)
                             .raw(message::RawPayload{message::RawPayload::Text{json_text}}));
        };
        publish(message::ShotTrigger{key});
        publish(message::BallFlight{key, ball});
        if (message.shot_data_options.contains_club_data) {
            publish(message::ClubPath{key, mapper::map_club(message.club_data)});
            if (auto impact = mapper::map_impact(message.club_data)) publish(message::FaceImpact{key, *impact});
        }
        publish(message::ShotFinished{key});
    }

    net::TcpStream& stream_;
    std::string peer_;
    const OpenConnectTimings& timings_;
    const bus::BusSender& sender_;

    std::string buffer_;
    std::array<char, 4096> chunk_{};
    std::optional<bool> last_ready_;
    bool announced_ = false;
};

}  // namespace

void serve(net::TcpStream stream, const net::SocketAddr& peer, const OpenConnectTimings& timings,
           const bus::BusSender& sender, bus::BusReceiver& receiver) {
    if (auto r = stream.set_read_timeout(timings.read_timeout); !r)
        log::warn(kTarget, "openconnect server: set_read_timeout failed: {}", r.error().text);
    (void)stream.set_nodelay(true);
    // A client that vanishes without a word is found out eventually.
    (void)stream.set_keepalive(true);
    publish_status(sender, event::ActorStatus::Connected, "peer", peer.to_string());

    Client client(stream, peer, timings, sender);
    if (receiver.is_shutdown()) return;
    for (;;) {
        // The server acts on no bus message; it only keeps its receiver from lagging.
        for (;;) {
            const auto polled = receiver.poll();
            if (polled.is_empty() || polled.is_shutdown()) break;
        }
        if (!client.pass()) return;
        if (receiver.is_shutdown()) return;
    }
}

void run(const net::SocketAddr& bind, const OpenConnectTimings& timings, const bus::BusSender& sender,
         bus::BusReceiver& receiver) {
    const auto listen_text = bind.to_string();
    auto wait = timings.bind_backoff_step;
    for (;;) {
        if (receiver.is_shutdown()) {
            log::info(kTarget, "openconnect server: shutting down");
            return;
        }
        publish_status(sender, event::ActorStatus::Starting, "bind", listen_text);
        auto listener = net::TcpListener::bind(bind);
        if (!listener) {
            const auto& error = listener.error().text;
            log::warn(kTarget, "openconnect server: bind {} failed: {}, retrying in {}", listen_text, error,
                      whole_seconds(wait));
            alert(sender, Severity::Error, fmt::format("OpenConnect server could not bind {}: {}", listen_text, error));
            std::this_thread::sleep_for(wait);
            wait = std::min(wait + timings.bind_backoff_step, timings.bind_backoff_max);
            continue;
        }
        wait = timings.bind_backoff_step;
        const auto switched = listener->set_nonblocking(true);
        const bool nonblocking = switched.has_value();
        if (!nonblocking) log::warn(kTarget, "openconnect server: set_nonblocking failed: {}", switched.error().text);
        log::info(kTarget, "openconnect server: listening on {}", listen_text);
        publish_status(sender, event::ActorStatus::Disconnected, "bind", listen_text);

        for (;;) {
            if (receiver.is_shutdown()) {
                log::info(kTarget, "openconnect server: shutting down");
                return;
            }
            if (nonblocking) {
                // Wakes at once for a client, and every poll interval to look at the flag.
                std::array<net::ReadWait, 1> waits{net::ReadWait{listener->native_handle()}};
                auto ready = net::wait_readable(waits, timings.accept_poll);
                if (!ready) std::this_thread::sleep_for(timings.accept_poll);
                if (!ready || !*ready) continue;
            }
            auto accepted = listener->accept();
            if (!accepted) {
                const auto& error = accepted.error();
                if (error.kind == net::IoErrorKind::WouldBlock) continue;
                log::warn(kTarget, "openconnect server: accept failed: {}", error.text);
                break;  // bind again at once
            }
            auto& [stream, peer] = *accepted;
            log::info(kTarget, "openconnect server: {} connected", peer.to_string());
            serve(std::move(stream), peer, timings, sender, receiver);
            if (receiver.is_shutdown()) return;
            publish_status(sender, event::ActorStatus::Disconnected, "bind", listen_text);
        }
    }
}

}  // namespace wrenfold::actors::openconnect
