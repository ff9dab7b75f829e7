#pragma once
// What an actor tells the others about itself: its status and telemetry, alerts for the user,
// and the log lines its peer's traffic causes. Alerts and those lines are limited per text
// template, so a hostile peer cannot flood the log or the dashboard while every distinct text
// still gets through; an alert's text, which may quote the peer, is cut to a bound.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/actors/line_limiter.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/logging.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors {

class Reporter {
public:
    // `device`: the device name stamped on shot and telemetry messages, if any.
    Reporter(bus::BusSender sender, std::string_view log_target, std::optional<std::string> device = std::nullopt,
             LimiterSettings limits = {});

    void status(event::ActorStatus status, message::Telemetry telemetry = {}) const;
    // Sends the message, with the device name when there is one.
    void send(message::WrenfoldEvent event) const;
    // Several messages at once, with one wake-up for every receiver (a shot's events).
    void send_burst(std::vector<message::WrenfoldEvent> events) const;

    // The peer whose traffic the alerts and lines that follow are about (its address), each
    // limited apart from other peers'; empty: the actor's own device or peer.
    void set_peer(std::string peer) { peer_ = std::move(peer); }
    const std::string& peer() const { return peer_; }

    // An alert for the user, limited per format string (and peer).
    template <class... Args>
    void alert(orvane::message::Severity severity, fmt::format_string<Args...> format, Args&&... args) {
        if (auto dropped = alerts_.admit(scoped_key(template_of(format), peer_)))
            send_alert(severity, fmt::format(format, std::forward<Args>(args)...), *dropped);
    }
    // An alert whose text was made elsewhere, limited under its fixed template `key`.
    void alert_as(std::string_view key, orvane::message::Severity severity, std::string text);
    // Names shots that may be lost in a warning and an alert, past every limiter: the golfer must
    // learn of each one. Its callers bound how often they speak (once per session's end or
    // connection's end, once a second for shots that give way).
    // `line_prefix` goes before the text in the log line only ("gspro bridge: ").
    void shots_in_doubt(const std::string& text, std::string_view line_prefix = {}) const;

    // An alert about a condition that persists (`key` names it): every dashboard gets it on
    // connecting, until clear_standing_alert. Raised again, it replaces the earlier one.
    void standing_alert(std::string key, orvane::message::Severity severity, std::string text) const;
    // The condition has ended; a status the actor publishes next tells late components.
    void clear_standing_alert(std::string_view key) const;

    // A log line that the peer's traffic causes, limited per format string (and peer). Lines the filter
    // hides cost nothing and count against nothing.
    template <class... Args>
    void line(log::Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
        lines_.line_from(peer_, level, target, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) {
        line(log::Level::Debug, log_target_, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        line(log::Level::Info, log_target_, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) {
        line(log::Level::Warn, log_target_, format, std::forward<Args>(args)...);
    }

    const bus::BusSender& sender() const { return sender_; }
    std::string_view log_target() const { return log_target_; }

private:
    message::WrenfoldMessage stamp(message::WrenfoldEvent event) const;
    void send_alert(orvane::message::Severity severity, std::string text, std::uint64_t dropped) const;
    // An alert's text past its bound keeps its start, ending in "...".
    void cut_alert(std::string& text) const;

    bus::BusSender sender_;
    std::string log_target_;
    std::size_t alert_bytes_;
    std::optional<std::string> device_;
    std::string peer_;
    TemplateLimiter alerts_;
    LineLimiter lines_;
};

// An actor that could not start: the error line, an alert and a disconnected status, so
// the user sees that one actor failed while everything else keeps running.
void report_start_failure(const bus::BusSender& sender, std::string_view why);

}  // namespace wrenfold::actors
