/*
 * Builds table rows from shots, converts their units and reads WebSocket texts as bus messages or
 * init messages; text that does not fit comes back as none.
 */
#include "ui/src/types.hpp"

#include "json/src/json.hpp"

namespace wrenfold::ui::types {

ShotRow ShotRow::from_shot(const event::ShotData& shot) {
    return ShotRow{shot.ball, shot.club, shot.actor, std::string(), shot.shot_number};
}

ShotRow ShotRow::to_unit_system(config::UnitSystem units) const {
    event::ShotData temp;
    // The conversion belongs to ShotData, so a temporary one carries ball and club through it; the
    // row's other fields come from the copy of *this.
    temp.ball = ball;
    temp.club = club;
    auto converted = temp.to_unit_system(units);
    ShotRow out = *this;
    out.ball = std::move(converted.ball);
    out.club = std::move(converted.club);
    return out;
}

std::optional<message::WrenfoldMessage> parse_ws_message(std::string_view text) {
    auto read = message::read_message(text);
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::optional<std::string> parse_init(std::string_view text) {
    auto init = json::from_text<InitMsg>(text);
    if (!init || init->kind != "init") return std::nullopt;
    return init->actor_id.value_or(std::string());
}

}  // namespace wrenfold::ui::types
