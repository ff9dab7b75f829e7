#pragma once
// A bus reader that waits for the messages a test expects.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/runtime/bus.hpp"
#include "testing/wait.hpp"
#include "model/src/message.hpp"
#include "model/src/message/events_json.hpp"

namespace wrenfold::testing {

using namespace std::chrono_literals;

// Reads the bus from the moment it is made.
class BusProbe {
public:
    explicit BusProbe(const bus::ChannelSender& bus) : receiver_(bus.subscribe(), bus::make_shutdown_flag()) {}

    // The next message for which `match` holds (others are skipped), or none after `timeout`.
    std::optional<message::WrenfoldMessage> next(const std::function<bool(const message::WrenfoldMessage&)>& match,
                                                 std::chrono::nanoseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto polled = receiver_.poll();
            if (const auto* m = polled.message()) {
                if (match(*m)) return *m;
                continue;
            }
            if (polled.is_shutdown()) return std::nullopt;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return std::nullopt;
            receiver_.wait(deadline - now);
        }
    }

    // The next message from `actor`.
    std::optional<message::WrenfoldMessage> next_from(const std::string& actor,
                                                      std::chrono::nanoseconds timeout = kPatience) {
        return next([&](const message::WrenfoldMessage& m) { return m.actor == actor; }, timeout);
    }

    // The next event of kind E from `actor`.
    template <class E>
    std::optional<E> next_event(const std::string& actor, std::chrono::nanoseconds timeout = kPatience) {
        auto m = next(
            [&](const message::WrenfoldMessage& m) { return m.actor == actor && std::holds_alternative<E>(m.event); },
            timeout);
        if (!m) return std::nullopt;
        return std::get<E>(m->event);
    }

private:
    bus::BusReceiver receiver_;
};

// The kind word of an event ("actor_status").
inline std::string_view kind_of(const message::WrenfoldEvent& event) {
    return json::TaggedWords<message::WrenfoldEvent>::words[event.index()];
}

// The kind words of the messages, in order.
inline std::vector<std::string_view> kinds_of(const std::vector<message::WrenfoldMessage>& messages) {
    std::vector<std::string_view> kinds;
    for (const auto& m : messages) kinds.push_back(kind_of(m.event));
    return kinds;
}

// Whether `actor` sent the message and it reports `status`.
inline bool status_is(const message::WrenfoldMessage& m, std::string_view actor, event::ActorStatus status) {
    const auto* s = std::get_if<message::ActorStatus>(&m.event);
    return m.actor == actor && s && s->status == status;
}

// Whether `actor` sent an event of kind E.
template <class E>
bool event_is(const message::WrenfoldMessage& m, std::string_view actor) {
    return m.actor == actor && std::holds_alternative<E>(m.event);
}

// The telemetry map of a device_telemetry message, if it has one.
inline const message::Telemetry* telemetry_of(const message::WrenfoldMessage& m) {
    if (const auto* t = std::get_if<message::DeviceTelemetry>(&m.event)) return t->telemetry ? &*t->telemetry : nullptr;
    return nullptr;
}

}  // namespace wrenfold::testing
