/*
 * Turns what GSPro sends back into log lines, alerts and bus events. Code, club and parse problems
 * are reported at once, while a player's handedness and club are returned as a PlayerChange. The
 * caller can merge several of these and publish them as the pace allows, so only the newest values
 * go out.
 */
#include "app/src/actors/gspro/answers.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "model/src/game_state.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::gspro::answers {
namespace {

using message::WrenfoldMessage;
using orvane::message::Severity;
using text::escape_for_log;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// An absent field in the later change keeps the earlier value: RH with a club, then LH alone,
// leaves LH and that club.
void PlayerChange::merge(const PlayerChange& later) {
    if (later.handed) handed = later.handed;
    if (later.club) club = later.club;
}

// An absent field takes no turn, and a sent one is emptied so it cannot go out twice. With both
// set and one turn left, the handedness goes out and the club waits for the next call.
void PlayerChange::publish(Reporter& reporter, Pace& pace) {
    if (handed && pace.take())
        reporter.sender().send(WrenfoldMessage(message::SetDetectionMode{std::nullopt, *std::exchange(handed, {})}));
    if (club && pace.take())
        reporter.sender().send(WrenfoldMessage(message::ClubInfo{game_state::ClubInfo{*std::exchange(club, {})}}));
}

PlayerChange read_response(const open_connect::api::GsProResponse& response, Reporter& reporter) {
    if (response.code >= 200 && response.code <= 299) {
        reporter.line(log::Level::Info, kTarget, "gspro <- {}: {}", response.code, escape_for_log(response.message));
    } else {
        const auto message = escape_for_log(response.message);
        reporter.line(log::Level::Warn, kTarget, "gspro <- GSPro returned {}: {}", response.code, message);
        reporter.alert(Severity::Warn, "GSPro returned {}: {}", response.code, message);
    }
    PlayerChange change;
    if (!response.player) return change;
    const auto& player = *response.player;
    if (player.handed) {
        const auto word = upper_ascii(*player.handed);
        // Case does not matter, so "rh" counts too; any other word leaves the handedness unset,
        // without a report.
        if (word == "RH") change.handed = orvane::message::Handedness::RightHanded;
        else if (word == "LH") change.handed = orvane::message::Handedness::LeftHanded;
    }
    if (player.club) {
        change.club = game_state::from_code(*player.club);
        if (!change.club) {
            const auto shown = escape_for_log(*player.club, text::kLogNameBytes);
            reporter.line(log::Level::Warn, kTarget, "gspro: unknown club code '{}', ignoring", shown);
            reporter.alert(Severity::Warn, "GSPro: unknown club code '{}'", shown);
        }
    }
    return change;
}

void report_parse_error(const json::Error& error, Reporter& reporter) {
    const auto text = escape_for_log(error.text());
    reporter.line(log::Level::Warn, kTarget, "gspro <- parse error: {}", text);
    reporter.alert(Severity::Warn, "Could not parse GSPro response: {}", text);
}

}  // namespace wrenfold::actors::gspro::answers
