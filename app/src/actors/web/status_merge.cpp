/*
 * Folds a later message into an earlier one, and strips from an earlier telemetry map the keys a
 * later one sets. Both work in place on the first argument and leave the second as it is. The
 * merge picks its rule by the kind of event, while the key checks reach either kind's map through
 * telemetry_of, so a status can be held against device telemetry too.
 */
#include "app/src/actors/web/status_merge.hpp"

#include <variant>

namespace wrenfold::actors::web {

namespace {

void merge_map(message::Telemetry& into, const message::Telemetry& from) {
    for (const auto& [key, value] : from) into.insert_or_assign(key, value);
}

// An empty `later` counts as nothing said, not as a value cleared, so a merge can't empty a field.
template <class T>
void keep_unless_newer(std::optional<T>& into, const std::optional<T>& later) {
    if (later) into = later;
}

// The telemetry map a message sets, const as the message is; none for other kinds.
template <class Event>
auto telemetry_of(Event& event) -> decltype(&std::get_if<message::ActorStatus>(&event)->telemetry) {
    if (auto* status = std::get_if<message::ActorStatus>(&event)) return &status->telemetry;
    if (auto* device = std::get_if<message::DeviceTelemetry>(&event))
        return device->telemetry ? &*device->telemetry : nullptr;
    return nullptr;
}

}  // namespace

bool is_latest_value(const message::WrenfoldEvent& event) {
    return std::holds_alternative<message::ActorStatus>(event) ||
           std::holds_alternative<message::DeviceTelemetry>(event);
}

void merge_into(message::WrenfoldMessage& into, const message::WrenfoldMessage& later) {
    // Settled first, so that below both events hold the same alternative and std::get on `later`
    // can't throw.
    if (into.event.index() != later.event.index()) {
        into = later;
        return;
    }
    if (auto* status = std::get_if<message::ActorStatus>(&into.event)) {
        const auto& newer = std::get<message::ActorStatus>(later.event);
        status->status = newer.status;
        merge_map(status->telemetry, newer.telemetry);
    } else if (auto* device = std::get_if<message::DeviceTelemetry>(&into.event)) {
        message::merge_telemetry(*device, std::get<message::DeviceTelemetry>(later.event));
    } else {
        into.event = later.event;
    }
    keep_unless_newer(into.device, later.device);
    into.raw_payload = later.raw_payload;
}

bool overwrites(const message::WrenfoldMessage& earlier, const message::WrenfoldMessage& later) {
    const auto* map = telemetry_of(earlier.event);
    const auto* newer = telemetry_of(later.event);
    if (!map || !newer) return false;
    // One shared key is enough: {a, b} against {b, c} gives true, {a} against {c} or an empty map
    // false.
    for (const auto& [key, value] : *newer)
        if (map->contains(key)) return true;
    return false;
}

void drop_overwritten(message::WrenfoldMessage& earlier, const message::WrenfoldMessage& later) {
    auto* map = telemetry_of(earlier.event);
    const auto* newer = telemetry_of(later.event);
    if (!map || !newer) return;
    for (const auto& [key, value] : *newer) map->erase(key);
}

}  // namespace wrenfold::actors::web
