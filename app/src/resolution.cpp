#include "app/src/resolution.hpp"

#include <utility>

#include "app/src/actors/gspro/mod.hpp"
#include "app/src/actors/mevo/mod.hpp"
#include "app/src/actors/mock/launch.hpp"
#include "app/src/actors/mock/randomclub.hpp"
#include "app/src/actors/openconnect/mod.hpp"
#include "app/src/actors/web/mod.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/state/ids.hpp"

namespace wrenfold::actors {

using config::ShotDetectionMode;
using config::WrenfoldConfig;
using orvane::units::Distance;
using orvane::units::DistanceUnit;

MevoSession mevo_session(const config::MevoSection& section) {
    return MevoSession{
        .tee_height = section.tee_height.value_or(Distance::Inches(1.5)),
        .range = section.range.value_or(Distance::Feet(8)),
        .surface_height = section.surface_height.value_or(Distance::Inches(0)),
        .track_pct = section.track_pct.value_or(80),
        .ball_type = section.ball_type.value_or(1),
        .use_estimated = section.use_estimated.value_or(true),
        .camera_mode = section.camera_mode.value_or(config::CameraMode::Standard),
    };
}

std::optional<float> r10_range_yards(const config::R10Section& section) {
    if (!section.range) return std::nullopt;
    const double v = section.range->value;
    double yards = v;
    switch (section.range->unit) {
        case DistanceUnit::Feet: yards = v / 3; break;
        case DistanceUnit::Inches: yards = v / 36; break;
        case DistanceUnit::Meters: yards = v / 0.9144; break;
        case DistanceUnit::Centimeters: yards = v / 91.44; break;
        case DistanceUnit::Yards: yards = v; break;
        case DistanceUnit::Millimeters: yards = v / 914.4; break;
    }
    return static_cast<float>(yards);
}

SquareOptions square_options(const config::SquareSection& section) {
    std::optional<game_state::Club> club;
    if (section.club) club = game_state::from_code(*section.club);
    return SquareOptions{
        .address = section.address,
        .advanced_spin = section.advanced_spin.value_or(true),
        .discard_non_putting_zero_spin = section.discard_non_putting_zero_spin.value_or(true),
        .club = club.value_or(game_state::Club::Iron7),
    };
}

GsProRouting gspro_routing(const config::GsProSection& section) {
    return GsProRouting{section.full_monitor, section.chipping_monitor, section.putting_monitor};
}

namespace {

// One builder per kind: the actor object for a section, or null when the section is skipped
// (each skip is logged). Kinds whose actors are not in this build check their section all
// the same, so a bad address is reported now and not first when the actor arrives.

void not_in_build(std::string_view role, const std::string& id, std::string_view what) {
    log::warn(log_target, "{} '{}': {} is not in this build", role, id, what);
}

std::unique_ptr<Actor> resolve_mevo(const std::string& id, const config::MevoSection& section, ShotDetectionMode mode) {
    const std::string text = section.address.value_or(std::string(default_mevo_address));
    const auto address = net::SocketAddr::parse(text);
    if (!address) {
        log::warn(log_target, "device '{}': invalid address '{}': {}", id, text, address.error());
        return nullptr;
    }
    const MevoSession s = mevo_session(section);
    mevo::MevoSettings settings{{s.tee_height, s.range, s.surface_height, s.track_pct, s.ball_type},
                                s.use_estimated, s.camera_mode};
    return std::make_unique<mevo::MevoActor>(*address, std::move(settings), mode);
}

std::unique_ptr<Actor> resolve_r10(const std::string& id, const config::R10Section&, ShotDetectionMode) {
    // The R10 actor takes r10_range_yards(section) and the mode.
    not_in_build("device", id, "R10 support");
    return nullptr;
}

std::unique_ptr<Actor> resolve_square(const std::string& id, const config::SquareSection&) {
    // The Square actor takes square_options(section) and the section's calibration.
    not_in_build("device", id, "Square support");
    return nullptr;
}

std::unique_ptr<Actor> resolve_mock_monitor(const std::string&, const config::MockMonitorSection&,
                                            ShotDetectionMode mode) {
    return std::make_unique<mock::MockLaunchActor>(mode);
}

std::unique_ptr<Actor> resolve_openconnect_server(const std::string& id,
                                                  const config::OpenConnectServerSection& section) {
    const std::string text = section.bind.value_or(std::string(default_openconnect_bind));
    const auto bind = net::SocketAddr::parse(text);
    if (!bind) {
        log::warn(log_target, "device '{}': invalid bind address '{}': {}", id, text, bind.error());
        return nullptr;
    }
    return std::make_unique<openconnect::OpenConnectServerActor>(*bind);
}

std::unique_ptr<Actor> resolve_gspro(const std::string& id, const config::GsProSection& section) {
    const std::string text = section.address.value_or(std::string(default_gspro_address));
    const auto address = net::SocketAddr::parse(text);
    if (!address) {
        log::warn(log_target, "integration '{}': invalid address '{}': {}", id, text, address.error());
        return nullptr;
    }
    auto routing = gspro_routing(section);
    return std::make_unique<gspro::GsProActor>(
        gspro::GsProRouting{std::move(routing.full_monitor), std::move(routing.chipping_monitor),
                            std::move(routing.putting_monitor)},
        *address);
}

std::unique_ptr<Actor> resolve_random_club(const std::string&, const config::RandomClubSection&) {
    return std::make_unique<mock::RandomClubActor>();
}

std::unique_ptr<Actor> resolve_webserver(const std::string& id, const config::WebserverSection& section) {
    const auto bind = net::SocketAddr::parse(section.bind);
    if (!bind) {
        log::warn(log_target, "webserver '{}': invalid bind address '{}': {}", id, section.bind, bind.error());
        return nullptr;
    }
    return std::make_unique<web::WebActor>(*bind);
}

template <class Section, class Build>
void resolve_table(std::string_view kind, const config::SectionTable<Section>& table, Build&& build,
                   std::vector<ResolvedActor>& out) {
    for (const auto& [key, section] : table) {
        std::string id = state::config::global_id(kind, key);
        if (auto actor = build(id, section)) out.push_back({std::move(id), section.name, std::move(actor)});
    }
}

}  // namespace

std::vector<ResolvedActor> resolve_actors(const WrenfoldConfig& config, std::optional<ShotDetectionMode> mode) {
    const ShotDetectionMode actors_mode = mode.value_or(ShotDetectionMode::Full);
    std::vector<ResolvedActor> out;
    const auto with_mode = [actors_mode](auto build) {
        return [build, actors_mode](const std::string& id, const auto& section) {
            return build(id, section, actors_mode);
        };
    };
    resolve_table("mevo", config.mevo, with_mode(resolve_mevo), out);
    resolve_table("r10", config.r10, with_mode(resolve_r10), out);
    resolve_table("square", config.square, resolve_square, out);
    resolve_table("mock_monitor", config.mock_monitor, with_mode(resolve_mock_monitor), out);
    resolve_table("openconnect_server", config.openconnect_server, resolve_openconnect_server, out);
    resolve_table("gspro", config.gspro, resolve_gspro, out);
    resolve_table("random_club", config.random_club, resolve_random_club, out);
    resolve_table("webserver", config.webserver, resolve_webserver, out);
    return out;
}

}  // namespace wrenfold::actors
