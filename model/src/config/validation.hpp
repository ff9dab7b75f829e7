#pragma once
// Whether a configuration can work: every address parses, every distance, percentage and
// calibration lies in a range a golfer could mean, names, section keys and club lists keep
// to their bounds. Problems are data errors whose path names the field in the style of the
// JSON reader ("webserver.0.bind", "mevo.0.track_pct", "chipping_clubs"), so a refusal
// reads like any other refusal of a posted configuration.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/src/error.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

// The bounds of the values the running system can use; the defaults are the production values.
struct ConfigLimits {
    std::size_t name_bytes = 256;  // a section's display name, and a Square address or device name
    std::size_t key_bytes = 64;    // a section key
    std::size_t club_list = game_state::club_count;  // each club list: at most one entry per club
    // The Mevo's tee: its protocol package falls back to the default above a metre.
    Distance tee_height = Distance::Meters(1);
    // The monitor's distance to the ball; a few metres in any real setup.
    Distance mevo_range = Distance::Meters(20);
    // The Mevo carries the hitting surface's height in whole millimetres in one byte.
    Distance surface_height = Distance::Millimeters(255);
    Distance r10_range = Distance::Meters(20);  // the R10's distance to the tee
    double track_pct = 100;                     // a percentage
    // From the sticker dot's bottom edge to the face centre: within any club face's height.
    double calibration_mm = 100;
    // Checking values about to be saved, which also refuses what the program tolerates in a
    // file it reads (a calibration key it can only drop); false when judging a file at start.
    bool saving = true;
};

// The first value of `config` that cannot work: the global keys first, then the tables in
// field order, the sections of a table in key order; none when every value can work.
std::optional<json::Error> check_config(const WrenfoldConfig& config, const ConfigLimits& limits = {});

// The same for one section about to be stored under `key` in its kind's table: the path
// starts with the kind and, for a field, the key ("mevo.0.track_pct"; "mevo" for the key).
template <class Section>
std::optional<json::Error> check_section(std::string_view key, const Section& section,
                                         const ConfigLimits& limits = {});

// The first value of `config` that works alone but not with the rest, in a configuration about
// to be saved: it keeps a web server (the dashboard that saves it), no two of its listeners (web
// servers, Open Connect servers) share a port where their addresses overlap, and every routing
// value of a GSPro link names one of its launch monitors (the empty text names none: every
// monitor). Paths as check_config's ("webserver", "openconnect_server.0.bind",
// "gspro.0.full_monitor").
std::optional<json::Error> check_together(const WrenfoldConfig& config);

// True when listeners bound to the two address texts would take one port: the same port, and
// the same address, or a wildcard that takes the other's (0.0.0.0 every IPv4 address, :: every
// address). False when either does not parse.
bool listeners_overlap(std::string_view a, std::string_view b);

// True when `id` ("mevo.0") is the actor id of a launch monitor section of `config`.
bool is_monitor_of(const WrenfoldConfig& config, std::string_view id);

// A section that cannot run: its actor id and its first problem, the path relative to the
// section ("track_pct"; empty when the key itself is the problem).
struct UnusableSection {
    std::string id;
    json::Error problem;
};
// Every such section of `config`, in the order of check_config.
std::vector<UnusableSection> unusable_sections(const WrenfoldConfig& config, const ConfigLimits& limits = {});

}  // namespace wrenfold::config
