/*
 * Builds an actor object for each configured section without starting it. resolve_actors walks the
 * section kinds, and the section's type picks the resolve overload that reads its settings and
 * makes the actor. Beside the actor, each overload returns the values that decide its restart. A
 * section whose address does not parse is logged and left out, and the others go on.
 */
#include "app/src/resolution.hpp"

#include <utility>

#include <fmt/format.h>

#include "model/src/config/section_kind.hpp"

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/actors/mevo/actor.hpp"
#include "app/src/actors/mock/launch.hpp"
#include "app/src/actors/mock/randomclub.hpp"
#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/actors/r10/actor.hpp"
#include "app/src/actors/square/calibration.hpp"
#include "app/src/actors/square/actor.hpp"
#include "app/src/actors/web/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "app/src/runtime/ids.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "model/src/config/validation.hpp"
#include "ble/src/bluez/manager.hpp"

namespace wrenfold::actors {

using config::ShotDetectionMode;
using config::WrenfoldConfig;
using orvane::units::Distance;
using orvane::units::DistanceUnit;

std::optional<float> r10_range_yards(const config::R10Section& section) {
    if (!section.range) return std::nullopt;
    const double v = section.range->value;
    double yards = v;
    // Each case divides by how many of the unit make one yard: 9 feet give 3 yards, 10 metres
    // about 10.94. The division is done in double and narrowed once at the end.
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
    // The club stays empty both for an absent code and for one that from_code does not know, so
    // the single fallback below covers both.
    if (section.club) club = game_state::from_code(*section.club);
    return SquareOptions{
        .address = section.address,
        .advanced_spin = section.advanced_spin.value_or(true),
        .discard_non_putting_zero_spin = section.discard_non_putting_zero_spin.value_or(true),
        .club = club.value_or(game_state::Club::Iron7),
    };
}

GsProRouting gspro_routing(const config::GsProSection& section, const WrenfoldConfig& config, const std::string& id,
                           std::vector<gspro::RoutingProblem>* problems) {
    GsProRouting routing;
    // Sets `into` only for an id that names a monitor. An absent or empty value means every
    // monitor and returns silently; an unknown id has the same effect on the routing but is
    // recorded as a problem when a list was given.
    const auto route = [&](std::string_view key, const std::optional<std::string>& value, std::string_view mode,
                           std::optional<std::string>& into) {
        if (!value || value->empty()) return;
        if (config::is_monitor_of(config, *value)) {
            into = *value;
            return;
        }
        if (problems)
            problems->push_back({std::string(key),
                                 fmt::format("{}: {} '{}' is not a launch monitor of this configuration; the shots of "
                                             "every monitor are sent in {} mode",
                                             id, key, text::escape_for_log(*value, text::kLogNameBytes), mode)});
    };
    route("full_monitor", section.full_monitor, "full", routing.full_monitor);
    route("chipping_monitor", section.chipping_monitor, "chipping", routing.chipping_monitor);
    route("putting_monitor", section.putting_monitor, "putting", routing.putting_monitor);
    return routing;
}

namespace {

// One resolution function per kind, found by its section's type: the actor object for a
// section with the settings it runs by, or none when the section is skipped (each skip is
// logged).

struct Built {
    std::unique_ptr<Actor> actor;
    // Left empty by the kinds that are never restarted.
    Settings settings;
};

// Restarted when its address or its session settings change.
std::optional<Built> resolve(const std::string& id, const config::MevoSection& section, ShotDetectionMode mode) {
    const std::string text = config::address_of(section);
    const auto address = net::SocketAddr::parse(text);
    if (!address) {
        log::warn(log_target, "device '{}': invalid address '{}': {}",
                  text::escape_for_log(id, text::kLogNameBytes), text::escape_for_log(text, text::kLogNameBytes),
                  address.error());
        return std::nullopt;
    }
    const auto settings = mevo::MevoSettings::from_section(section);
    // The actor and the restart settings get copies of the same address and settings. The mode is
    // left out of the pair, so a change of mode alone does not alter them.
    return Built{std::make_unique<mevo::MevoActor>(*address, settings, mode), Settings(std::pair{*address, settings})};
}

// Restarted when its tee distance changes; it ignores the mode.
std::optional<Built> resolve(const std::string&, const config::R10Section& section, ShotDetectionMode mode) {
    // Compared after conversion: a range rewritten from 9 feet to 3 yards leaves the settings
    // equal, while adding or removing the range changes them.
    const auto tee_range = r10_range_yards(section);
    // Takes a function that fetches the shared Bluetooth manager, not the manager itself, so when
    // to fetch it is left to the connector.
    auto connector = r10::ble_connector([] { return ble::bluez::shared_manager(); });
    return Built{std::make_unique<r10::R10Actor>(tee_range, mode, std::move(connector)), Settings(tee_range)};
}

// Restarted when its address or its impact calibration changes; the club and the spin options
// take effect at its next start only.
std::optional<Built> resolve(const std::string&, const config::SquareSection& section, ShotDetectionMode) {
    // The address passes unparsed and may be absent, so a square section is not skipped here for
    // its address.
    auto options = square_options(section);
    square::SquareSettings settings{
        .address = std::move(options.address),
        .calibration = square::build_impact_calibration(section.dot_bottom_to_face_centre_mm),
        .club = options.club,
        .advanced_spin = options.advanced_spin,
        .discard_non_putting_zero_spin = options.discard_non_putting_zero_spin,
    };
    // Copied out before the next statement moves `settings` into the actor; built after it, the
    // address and calibration could already be emptied.
    Settings restart_on(std::pair{settings.address, settings.calibration});
    return Built{std::make_unique<square::SquareActor>(std::move(settings), square::ble_connector([] { return ble::bluez::shared_manager(); })),
                 std::move(restart_on)};
}

// Never restarted: it follows the mode on the bus.
std::optional<Built> resolve(const std::string&, const config::MockMonitorSection&, ShotDetectionMode mode) {
    return Built{std::make_unique<mock::MockLaunchActor>(mode), {}};
}

// Restarted when its bind address changes.
std::optional<Built> resolve(const std::string& id, const config::OpenConnectServerSection& section,
                             ShotDetectionMode) {
    const std::string text = config::address_of(section);
    const auto bind = net::SocketAddr::parse(text);
    if (!bind) {
        log::warn(log_target, "device '{}': invalid bind address '{}': {}",
                  text::escape_for_log(id, text::kLogNameBytes),
                  text::escape_for_log(text, text::kLogNameBytes), bind.error());
        return std::nullopt;
    }
    return Built{std::make_unique<openconnect::OpenConnectServerActor>(*bind), Settings(*bind)};
}

// Restarted when its address or its routing changes (the routing it runs by: a monitor that a
// change adds to the configuration for a key that named it restarts the link with it).
std::optional<Built> resolve(const std::string& id, const config::GsProSection& section, ShotDetectionMode,
                             const WrenfoldConfig& config) {
    const std::string text = config::address_of(section);
    const auto address = net::SocketAddr::parse(text);
    if (!address) {
        log::warn(log_target, "integration '{}': invalid address '{}': {}",
                  text::escape_for_log(id, text::kLogNameBytes),
                  text::escape_for_log(text, text::kLogNameBytes), address.error());
        return std::nullopt;
    }
    std::vector<gspro::RoutingProblem> problems;
    // An id that names no monitor does not stop the link: the keys that do resolve are used, and
    // the list of problems goes to the actor.
    auto routing = gspro_routing(section, config, id, &problems);
    // Copied before the members of `routing` are moved out below. The resolved routing is
    // compared, not the section's text: swapping one unknown id for another changes nothing,
    // whereas adding the monitor that an unknown id names turns an empty route into that id.
    Settings settings(std::pair{*address, routing});
    return Built{std::make_unique<gspro::GsProActor>(
                     gspro::GsProRouting{std::move(routing.full_monitor), std::move(routing.chipping_monitor),
                                         std::move(routing.putting_monitor)},
                     *address, gspro::GsProTimings{}, std::move(problems)),
                 std::move(settings)};
}

// Never restarted.
std::optional<Built> resolve(const std::string&, const config::RandomClubSection&, ShotDetectionMode) {
    return Built{std::make_unique<mock::RandomClubActor>(), {}};
}

// Restarted when its bind address changes.
std::optional<Built> resolve(const std::string& id, const config::WebserverSection& section, ShotDetectionMode) {
    const auto bind = net::SocketAddr::parse(section.bind);
    if (!bind) {
        log::warn(log_target, "webserver '{}': invalid bind address '{}': {}",
                  text::escape_for_log(id, text::kLogNameBytes),
                  text::escape_for_log(section.bind, text::kLogNameBytes), bind.error());
        return std::nullopt;
    }
    return Built{std::make_unique<web::WebActor>(*bind), Settings(*bind)};
}

}  // namespace

std::vector<ResolvedActor> resolve_actors(const WrenfoldConfig& config, std::optional<ShotDetectionMode> mode) {
    const ShotDetectionMode actors_mode = mode.value_or(ShotDetectionMode::Full);
    std::vector<ResolvedActor> out;
    // The callback runs once per kind and uses only the type of its argument: Kind::table is a
    // member pointer that selects the kind's table in `config`, and Kind::name goes into the id.
    config::for_each_section_kind_in_resolution_order([&](auto kind) {
        using Kind = decltype(kind);
        for (const auto& [key, section] : config.*Kind::table) {
            std::string id = ids::global_id(Kind::name, key);
            std::optional<Built> built;
            // True when an overload accepts the whole configuration as a fourth argument, which
            // here is the GSPro one alone. It is settled per kind at compile time, so an overload
            // gains the configuration just by adding that parameter. The flag is also stored with
            // the actor, because a result built from the whole configuration can change when
            // another section does.
            constexpr bool reads_config = requires { resolve(id, section, actors_mode, config); };
            if constexpr (reads_config)
                built = resolve(id, section, actors_mode, config);
            else
                built = resolve(id, section, actors_mode);
            // `id` is moved only here, once resolve is done with it.
            if (built)
                out.push_back({std::move(id), section.name, std::move(built->actor), std::move(built->settings),
                               reads_config});
        }
    });
    return out;
}

}  // namespace wrenfold::actors
