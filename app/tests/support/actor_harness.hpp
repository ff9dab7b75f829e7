#pragma once
// The bus ends of one actor under test, and the log lines it writes.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "testing/wait.hpp"

namespace wrenfold::testing {

// The bus, the ends of one actor under test, a sender for test traffic and a probe.
struct BusHarness {
    explicit BusHarness(std::string actor_id) : channel(bus::make_channel()), flag(bus::make_shutdown_flag()) {
        actor_sender.emplace(std::move(actor_id), channel.first, flag);
        actor_receiver.emplace(actor_sender->subscribe());
        probe.emplace(channel.first);
    }

    // Sends `event` as if `actor` had sent it.
    void send_as(const std::string& actor, message::WrenfoldEvent event, std::optional<std::string> device = {}) {
        bus::BusSender sender(actor, channel.first, bus::make_shutdown_flag());
        message::WrenfoldMessage m(std::move(event));
        if (device) m = std::move(m).with_device(*device);
        sender.send(std::move(m));
    }

    std::pair<bus::ChannelSender, bus::ChannelReceiver> channel;
    bus::SharedShutdownFlag flag;
    std::optional<bus::BusSender> actor_sender;
    std::optional<bus::BusReceiver> actor_receiver;
    std::optional<BusProbe> probe;
};

// Captures log lines of every level, the audit target included, while it lives.
struct LogCapture {
    LogCapture() { log::set_filter("wrenfold=debug,audit=info"); }
    ~LogCapture() { log::set_filter("wrenfold=info"); }

    bool has(log::Level level, std::string_view target, std::string_view text) const {
        return capture.contains(level, target, text);
    }
    // Waits for the line.
    bool wait_for(log::Level level, std::string_view target, std::string_view text,
                  std::chrono::nanoseconds timeout = kPatience) const {
        return eventually([&] { return has(level, target, text); }, timeout);
    }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& r : capture.records())
            if (r.message == text) ++n;
        return n;
    }
    std::size_t count_starting(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& r : capture.records())
            if (r.message.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    // Every line of `level` on `target` so far, one a line.
    std::string lines(log::Level level, std::string_view target) const {
        std::string all;
        for (const auto& r : capture.records())
            if (r.level == level && r.target == target) all += r.message + "\n";
        return all;
    }

    log::Capture capture;
};

}  // namespace wrenfold::testing
