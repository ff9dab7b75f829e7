/*
 * Writes shot messages to GSPro as JSON and turns the bytes that come back into bus messages. A
 * read goes through the response reader, which yields completed responses and perhaps an error;
 * each response then becomes log lines, alerts, and handedness or club messages, while an error
 * becomes a log line and an alert. The reader carries state between reads, so one stream's bytes
 * must reach the same reader in the order they arrived.
 */
#include "app/src/actors/gspro/proto.hpp"

#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "app/src/model/game_state.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/model/message.hpp"

namespace wrenfold::actors::gspro::proto {
namespace {

using message::WrenfoldMessage;
using orvane::message::Severity;

void alert(const bus::BusSender& sender, std::string text) {
    sender.send(WrenfoldMessage(message::Alert{Severity::Warn, std::move(text)}));
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char may hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

net::IoResult<void> send_message(net::TcpStream& stream, const api::GsProMessage& message,
                                 std::optional<std::chrono::milliseconds> write_timeout) {
    return stream.write_all(api::to_json(message), write_timeout);
}

ResponseReader::Outcome ResponseReader::feed(std::string_view bytes) {
    Outcome out;
    std::string joined;
    std::string_view rest = bytes;
    if (!tail_.empty()) {
        // The kept tail goes in front of the new bytes. The view then points into joined, not into
        // tail_, so tail_ can be cleared and refilled below.
        joined = std::move(tail_);
        joined.append(bytes);
        rest = joined;
    }
    tail_.clear();
    for (;;) {
        auto next = api::read_next<api::GsProResponse>(rest);
        if (!next) {
            // Running out of input means a cut response, not a bad one. A read holding one and a
            // half responses returns the first and keeps the half; a remainder of 65536 bytes is
            // still kept, one of 65537 is dropped.
            if (next.error().is_eof() && rest.size() <= kMaxTail) tail_.assign(rest);
            else if (next.error().is_eof() || out.responses.empty()) out.error = std::move(next.error());
            return out;
        }
        if (!*next) return out;  // only white space left
        out.responses.push_back(std::move((*next)->value));
        rest.remove_prefix((*next)->end);
    }
}

void handle_response(const api::GsProResponse& response, const bus::BusSender& sender) {
    if (response.code >= 200 && response.code <= 299) {
        log::info(kTarget, "gspro <- {}: {}", response.code, response.message);
    } else {
        log::warn(kTarget, "gspro <- GSPro returned {}: {}", response.code, response.message);
        alert(sender, fmt::format("GSPro returned {}: {}", response.code, response.message));
    }
    // Reached for failure codes too, so player data in a refused response still takes effect.
    if (!response.player) return;
    const auto& player = *response.player;
    if (player.handed) {
        const auto word = upper_ascii(*player.handed);
        std::optional<orvane::message::Handedness> handed;
        if (word == "RH") handed = orvane::message::Handedness::RightHanded;
        else if (word == "LH") handed = orvane::message::Handedness::LeftHanded;
        // The empty mode marks a change of handedness only. Words other than RH or LH, in either
        // case, send nothing.
        if (handed) sender.send(WrenfoldMessage(message::SetDetectionMode{std::nullopt, handed}));
    }
    if (player.club) {
        if (const auto club = game_state::from_code(*player.club)) {
            sender.send(WrenfoldMessage(message::ClubInfo{game_state::ClubInfo{*club}}));
        } else {
            log::warn(kTarget, "gspro: unknown club code '{}', ignoring", *player.club);
            alert(sender, fmt::format("GSPro: unknown club code '{}'", *player.club));
        }
    }
}

void report_parse_error(const json::Error& error, const bus::BusSender& sender) {
    const auto text = error.text();
    log::warn(kTarget, "gspro <- parse error: {}", text);
    alert(sender, fmt::format("Could not parse GSPro response: {}", text));
}

std::string fixed(double value, int decimals) {
    // Handled before formatting so that every NaN, whatever its sign, is spelled the same way.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace wrenfold::actors::gspro::proto
