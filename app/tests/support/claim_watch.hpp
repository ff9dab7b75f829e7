#pragma once
// Two sections of one device kind started together with one device: which one holds it, and
// what the other does meanwhile.

#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/tests/support/bus_probe.hpp"

namespace wrenfold::testing {

// Whether the message names `device` anywhere: as the device it is from, or in a text of its
// status or telemetry.
inline bool names(const message::WrenfoldMessage& m, std::string_view device) {
    return message::to_json(m).find(device) != std::string::npos;
}

// Telemetry from `device` that says it is ready.
inline bool ready_on(const message::WrenfoldMessage& m, const std::string& device) {
    const auto* t = telemetry_of(m);
    return m.device == device && t && t->count("ready") && t->at("ready") == "true";
}

class ClaimWatch {
public:
    ClaimWatch(BusProbe& probe, std::string first_id, std::string second_id)
        : probe_(probe), ids_{std::move(first_id), std::move(second_id)} {}

    // Waits for `device` to be ready: its section holds it. False when it never is.
    bool wait_for_holder(const std::string& device) {
        const auto ready = probe_.next([&](const message::WrenfoldMessage& m) { return ready_on(m, device); });
        if (!ready) return false;
        holder = ready->actor;
        other = holder == ids_[0] ? ids_[1] : ids_[0];
        return true;
    }

    // The next message that `match` takes, noting the other section's statuses on the way.
    std::optional<message::WrenfoldMessage> next(const std::function<bool(const message::WrenfoldMessage&)>& match) {
        return probe_.next([&](const message::WrenfoldMessage& m) {
            if (const auto* s = std::get_if<message::ActorStatus>(&m.event); s && m.actor == other)
                other_statuses.insert(s->status);
            return match(m);
        });
    }
    // The other section's next alert.
    std::optional<std::string> next_alert_of_other() {
        const auto alert = next([&](const message::WrenfoldMessage& m) {
            return m.actor == other && std::holds_alternative<message::Alert>(m.event);
        });
        if (!alert) return std::nullopt;
        return std::get<message::Alert>(alert->event).message;
    }

    std::string holder;
    std::string other;
    std::set<event::ActorStatus> other_statuses;

private:
    BusProbe& probe_;
    std::string ids_[2];
};

}  // namespace wrenfold::testing
