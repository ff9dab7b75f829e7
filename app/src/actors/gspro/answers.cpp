#include "app/src/actors/gspro/answers.hpp"

#include <cctype>
#include <optional>
#include <string>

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

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void handle_response(const open_connect::api::GsProResponse& response, Reporter& reporter) {
    if (response.code >= 200 && response.code <= 299) {
        reporter.line(log::Level::Info, kTarget, "gspro <- {}: {}", response.code, escape_for_log(response.message));
    } else {
        const auto message = escape_for_log(response.message);
        reporter.line(log::Level::Warn, kTarget, "gspro <- GSPro returned {}: {}", response.code, message);
        reporter.alert(Severity::Warn, "GSPro returned {}: {}", response.code, message);
    }
    if (!response.player) return;
    const auto& player = *response.player;
    if (player.handed) {
        const auto word = upper_ascii(*player.handed);
        std::optional<orvane::message::Handedness> handed;
        if (word == "RH") handed = orvane::message::Handedness::RightHanded;
        else if (word == "LH") handed = orvane::message::Handedness::LeftHanded;
        if (handed) reporter.sender().send(WrenfoldMessage(message::SetDetectionMode{std::nullopt, handed}));
    }
    if (player.club) {
        if (const auto club = game_state::from_code(*player.club)) {
            reporter.sender().send(WrenfoldMessage(message::ClubInfo{game_state::ClubInfo{*club}}));
        } else {
            const auto shown = escape_for_log(*player.club, text::kLogNameBytes);
            reporter.line(log::Level::Warn, kTarget, "gspro: unknown club code '{}', ignoring", shown);
            reporter.alert(Severity::Warn, "GSPro: unknown club code '{}'", shown);
        }
    }
}

void report_parse_error(const json::Error& error, Reporter& reporter) {
    const auto text = escape_for_log(error.text());
    reporter.line(log::Level::Warn, kTarget, "gspro <- parse error: {}", text);
    reporter.alert(Severity::Warn, "Could not parse GSPro response: {}", text);
}

}  // namespace wrenfold::actors::gspro::answers
