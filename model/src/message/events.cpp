/*
 * Holds the out-of-line parts of the bus events: the JSON codec and special members of the
 * configuration command, and helpers that inspect or merge telemetry. The full action type is
 * included here, so the boxed action can be copied, compared and destroyed in this unit.
 */
#include "model/src/message/events.hpp"

#include "model/src/message/config_action.hpp"
#include "model/src/message/events_json.hpp"

bool json::Codec<wrenfold::message::ConfigCommand>::read(Cursor& c, wrenfold::message::ConfigCommand& out) {
    return detail::read_record(c, out, record_name<wrenfold::message::ConfigCommand>);
}

void json::Codec<wrenfold::message::ConfigCommand>::write(Writer& w, const wrenfold::message::ConfigCommand& v) {
    // write_members adds the fields alone, so the braces have to come from here.
    w.begin_object();
    write_members(w, v);
    w.end_object();
}

namespace wrenfold::message {

ConfigCommand::ConfigCommand() = default;
ConfigCommand::ConfigCommand(std::optional<std::string> id, ConfigAction a)
    : request_id(std::move(id)), action(std::move(a)) {}
ConfigCommand::ConfigCommand(const ConfigCommand& other) = default;
ConfigCommand::ConfigCommand(ConfigCommand&& other) noexcept = default;
ConfigCommand& ConfigCommand::operator=(const ConfigCommand& other) = default;
ConfigCommand& ConfigCommand::operator=(ConfigCommand&& other) noexcept = default;
ConfigCommand::~ConfigCommand() = default;

bool operator==(const ConfigCommand& a, const ConfigCommand& b) {
    return a.request_id == b.request_id && a.action == b.action;
}

bool is_actor_status_with_telemetry(const WrenfoldEvent& event) {
    const auto* status = std::get_if<ActorStatus>(&event);
    // get_if gives null for the other kinds of event, and the && keeps the map from being read
    // through that null.
    return status && status->telemetry.contains("battery_pct");
}

void merge_telemetry(DeviceTelemetry& into, const DeviceTelemetry& later) {
    // An absent value in `later` says nothing new, so it must not wipe out what `into` already
    // holds.
    if (later.manufacturer) into.manufacturer = later.manufacturer;
    if (later.model) into.model = later.model;
    if (later.firmware) into.firmware = later.firmware;
    if (!later.telemetry) return;
    // Without a map in `into` the later one is copied whole. Otherwise shared keys are overwritten
    // and the rest kept: keys a, b merged with later b, c give the old a, the later b and c.
    if (!into.telemetry) into.telemetry = later.telemetry;
    else
        for (const auto& [key, value] : *later.telemetry) into.telemetry->insert_or_assign(key, value);
}

}  // namespace wrenfold::message
