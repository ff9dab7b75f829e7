#pragma once
// Records the dashboard keeps: shot rows, log entries, and what the WebSocket poll yields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "json/src/record.hpp"
#include "model/src/config/values.hpp"
#include "model/src/event.hpp"
#include "model/src/message.hpp"
#include "orvane/src/message.hpp"

namespace wrenfold::ui::types {

// One row of the shots table. Rows from the server's history carry an empty shot id, so live
// ball and club events only ever complete rows opened by a live trigger.
struct ShotRow {
    std::optional<event::BallFlight> ball;
    std::optional<event::ClubData> club;
    std::string actor;
    std::string shot_id;
    std::uint32_t shot_number = 0;

    static ShotRow from_shot(const event::ShotData& shot);
    ShotRow to_unit_system(config::UnitSystem units) const;
    friend bool operator==(const ShotRow&, const ShotRow&) = default;
};

// One received bus message as the log shows it.
struct LogEntry {
    std::string timestamp;  // arrival, RFC 3339 UTC with milliseconds and "Z"
    std::string actor_name;
    std::string actor_id;
    std::string kind;
    std::string summary;
    std::string detail;
    std::optional<orvane::message::Severity> severity;
};

// The server's init message as far as the dashboard reads it.
struct InitMsg {
    std::string kind;
    std::optional<std::string> actor_id;

    static constexpr std::string_view json_name = "struct InitMsg";
    static constexpr auto json_fields() {
        return std::tuple{json::required("kind", &InitMsg::kind), json::optional("actor_id", &InitMsg::actor_id)};
    }
};

namespace ws {
struct Opened {};
struct Init {
    std::string actor_id;  // empty when the server sent none
};
struct Message {
    message::WrenfoldMessage message;
};
struct Error {
    std::string text;
};
struct Closed {};
}  // namespace ws

using WsPollEvent = std::variant<ws::Opened, ws::Init, ws::Message, ws::Error, ws::Closed>;

// The bus message a text frame holds, or none; nothing is logged.
std::optional<message::WrenfoldMessage> parse_ws_message(std::string_view text);
// The init message's actor id ("" when absent) when the text is an init message.
std::optional<std::string> parse_init(std::string_view text);

}  // namespace wrenfold::ui::types
