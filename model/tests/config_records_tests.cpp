/*
 * Pins down the configuration records apart from any file format: the order of section kinds, the
 * default values, address fallbacks, the choice of shot detection mode, copying and debug text.
 * The kind helpers call a generic lambda with one tag object per kind, and the tests read names
 * and fallbacks from the tag's type. Expected values are spelled out in full, so a changed default
 * or a reordered kind shows up here first.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/src/config/debug.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/wrenfold_config.hpp"
#include "json/src/json.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_json.hpp"

namespace {

using namespace wrenfold::config;
using orvane::units::Distance;

// The kind table keeps every order the system shows: field order (JSON, TOML), the upsert
// actions' order (variant index and tag words) and resolution order.
TEST(ConfigRecords, SectionKindOrders) {
    EXPECT_EQ(std::vector<std::string_view>(section_kind_names.begin(), section_kind_names.end()),
              (std::vector<std::string_view>{"webserver", "mevo", "r10", "square", "mock_monitor",
                                             "openconnect_server", "gspro", "random_club"}));
    std::vector<std::string_view> resolution;
    // The tag is passed as a value, but its name is read from its type. The webserver comes first
    // in field order and last in this one.
    for_each_section_kind_in_resolution_order([&](auto kind) { resolution.push_back(decltype(kind)::name); });
    EXPECT_EQ(resolution, (std::vector<std::string_view>{"mevo", "r10", "square", "mock_monitor",
                                                         "openconnect_server", "gspro", "random_club", "webserver"}));
    namespace msg = wrenfold::message;
    // Checked while compiling, because a variant's index follows the order of its alternatives.
    // mock_monitor stands before openconnect_server in the field order, but its upsert action
    // comes after the one for gspro.
    static_assert(std::is_same_v<msg::ConfigAction,
                                 std::variant<msg::ReplaceAll, msg::UpsertWebserver, msg::UpsertMevo, msg::UpsertR10,
                                              msg::UpsertSquare, msg::UpsertOpenConnectServer, msg::UpsertGsPro,
                                              msg::UpsertMockMonitor, msg::UpsertRandomClub, msg::Remove>>);
    // The tag words are not built from the section names: openconnect_server becomes
    // upsert_open_connect_server and gspro becomes upsert_gs_pro.
    const auto& words = json::TaggedWords<msg::ConfigAction>::words;
    EXPECT_EQ(std::vector<std::string_view>(words.begin(), words.end()),
              (std::vector<std::string_view>{"replace_all", "upsert_webserver", "upsert_mevo", "upsert_r10",
                                             "upsert_square", "upsert_open_connect_server", "upsert_gs_pro",
                                             "upsert_mock_monitor", "upsert_random_club", "remove"}));
    EXPECT_EQ(json::record_name<msg::UpsertOpenConnectServer>, "struct variant ConfigAction::UpsertOpenConnectServer");
    // An unknown name is answered with false, so a caller can tell that no kind matched.
    EXPECT_FALSE(visit_section_kind("nope", [](auto) {}));
}

TEST(ConfigRecords, DefaultConfiguration) {
    const auto c = WrenfoldConfig::defaults();
    EXPECT_EQ(c.default_units, UnitSystem::Imperial);
    EXPECT_EQ(c.chipping_clubs, (std::vector<Club>{Club::GapWedge, Club::SandWedge, Club::LobWedge}));
    EXPECT_EQ(c.putting_clubs, std::vector<Club>{Club::Putter});
    // ASSERT, because the at("0") that follows needs the entry to exist.
    ASSERT_EQ(c.webserver.size(), 1u);
    EXPECT_EQ(c.webserver.at("0"), (WebserverSection{"Web Server", "0.0.0.0:5880"}));
    EXPECT_TRUE(c.mevo.empty() && c.r10.empty() && c.square.empty() && c.mock_monitor.empty() &&
                c.openconnect_server.empty() && c.gspro.empty() && c.random_club.empty());
    // Each call hands out a fresh list.
    auto a = default_chipping_clubs();
    a.clear();
    EXPECT_EQ(default_chipping_clubs().size(), 3u);
}

TEST(ConfigRecords, SectionDefaults) {
    const auto m = MevoSection::defaults();
    EXPECT_EQ(m.name, "Mevo WiFi");
    EXPECT_EQ(m.address, "192.168.2.1:5100");
    EXPECT_EQ(m.ball_type, 1);
    EXPECT_EQ(m.tee_height, Distance::Inches(1.5));
    EXPECT_EQ(m.range, Distance::Feet(8));
    EXPECT_EQ(m.surface_height, Distance::Inches(0));
    EXPECT_EQ(m.track_pct, 80.0);
    // An optional in a condition tests presence, not value: use_estimated holding false would fail
    // this check just as true would.
    EXPECT_FALSE(m.use_estimated || m.camera_mode);
    EXPECT_EQ(R10Section::defaults(), (R10Section{"Garmin R10", std::nullopt}));
    const auto sq = SquareSection::defaults();
    EXPECT_EQ(sq.name, "Square Golf Omni");
    EXPECT_EQ(sq.discard_non_putting_zero_spin, true);
    EXPECT_FALSE(sq.address || sq.club || sq.advanced_spin || sq.dot_bottom_to_face_centre_mm.has_value());
    EXPECT_EQ(OpenConnectServerSection::defaults(), (OpenConnectServerSection{"OpenConnect Server", "0.0.0.0:921"}));
    const auto g = GsProSection::defaults();
    EXPECT_EQ(g.name, "Local GSPro");
    EXPECT_EQ(g.address, "127.0.0.1:921");
    EXPECT_FALSE(g.full_monitor || g.chipping_monitor || g.putting_monitor);
}

// An absent address reads as its kind's fallback, which the kind's defaults also write.
TEST(ConfigRecords, AbsentAddressesReadAsTheirKindsFallback) {
    EXPECT_EQ(address_of(MevoSection{.name = "M"}), "192.168.2.1:5100");
    EXPECT_EQ(address_of(OpenConnectServerSection{"OC", std::nullopt}), "0.0.0.0:921");
    EXPECT_EQ(address_of(GsProSection{.name = "G"}), "127.0.0.1:921");
    EXPECT_EQ(address_of(GsProSection{.name = "G", .address = "10.0.0.2:921"}), "10.0.0.2:921");
    EXPECT_EQ(address_of(WebserverSection{"W", "127.0.0.1:1"}), "127.0.0.1:1");
    // Covers a kind added later without a change here. The requires test skips kinds with no
    // address member, and if constexpr in a generic lambda keeps the body from being compiled for
    // them. For the others, the fallback and the address in defaults() have to stay equal.
    for_each_section_kind([](auto kind) {
        using Kind = decltype(kind);
        if constexpr (requires { Kind::address; }) {
            EXPECT_EQ(address_of(Kind::defaults()), Kind::address.fallback) << Kind::name;
        }
    });
}

TEST(ConfigRecords, ClubModeWithDefaultLists) {
    const auto c = WrenfoldConfig::defaults();
    // Casting the index to Club relies on the enumerators running from 0 without gaps up to
    // club_count.
    for (std::size_t i = 0; i < wrenfold::game_state::club_count; ++i) {
        const auto club = static_cast<Club>(i);
        const auto expected = club == Club::Putter ? ShotDetectionMode::Putting
                              : (club == Club::GapWedge || club == Club::SandWedge || club == Club::LobWedge)
                                  ? ShotDetectionMode::Chipping
                                  : ShotDetectionMode::Full;
        EXPECT_EQ(c.club_mode(club), expected) << json::word(club);
    }
}

TEST(ConfigRecords, ClubModeListsSearchedPuttingFirst) {
    WrenfoldConfig c;
    // A default-constructed configuration already has filled club lists, so both are emptied
    // first. The putter then gets Full: the mode comes from the lists alone, not from the club.
    c.chipping_clubs = {};
    c.putting_clubs = {};
    EXPECT_EQ(c.club_mode(Club::Putter), ShotDetectionMode::Full);
    // The putter is in both lists and must come out as Putting, so the putting list takes
    // precedence. Iron9 is in the chipping list only and shows that this list is still searched.
    c.chipping_clubs = {Club::Putter, Club::Iron9};
    c.putting_clubs = {Club::Putter};
    EXPECT_EQ(c.club_mode(Club::Putter), ShotDetectionMode::Putting);
    EXPECT_EQ(c.club_mode(Club::Iron9), ShotDetectionMode::Chipping);
}

TEST(ConfigRecords, CopyIsDeep) {
    auto a = WrenfoldConfig::defaults();
    a.mevo["0"] = MevoSection::defaults();
    auto b = a;
    // Changes one nested section, one table and one list in the copy; a container shared between
    // the two would let one of these show through in the original.
    b.mevo["0"].name = "changed";
    b.webserver.clear();
    b.chipping_clubs.push_back(Club::Driver);
    EXPECT_EQ(a.mevo["0"].name, "Mevo WiFi");
    EXPECT_EQ(a.webserver.size(), 1u);
    EXPECT_EQ(a.chipping_clubs.size(), 3u);
}

TEST(ConfigRecords, DebugText) {
    // Debug text differs from JSON: enums print as RawFusion instead of raw_fusion, distances as
    // Feet(8.0) instead of "8ft", and absent fields as None where JSON may leave them out.
    auto m = MevoSection::defaults();
    m.camera_mode = CameraMode::RawFusion;
    EXPECT_EQ(debug(m),
              "MevoSection { name: \"Mevo WiFi\", address: Some(\"192.168.2.1:5100\"), ball_type: Some(1), "
              "tee_height: Some(Inches(1.5)), range: Some(Feet(8.0)), surface_height: Some(Inches(0.0)), "
              "track_pct: Some(80.0), use_estimated: None, camera_mode: Some(RawFusion) }");
    // The quote and the newline in the name must come out escaped, which keeps the text on one
    // line. NaN prints as NaN here, whereas JSON writes null, and the map prints in key order,
    // with 3W before DR.
    SquareSection sq{"a\"b\n", std::nullopt, std::nullopt, std::nullopt, true,
                     CalibrationMap{{"DR", 12.0}, {"3W", std::numeric_limits<double>::quiet_NaN()}}};
    EXPECT_EQ(debug(sq),
              "SquareSection { name: \"a\\\"b\\n\", address: None, club: None, advanced_spin: None, "
              "discard_non_putting_zero_spin: Some(true), dot_bottom_to_face_centre_mm: Some({\"3W\": NaN, "
              "\"DR\": 12.0}) }");
    EXPECT_EQ(debug(WrenfoldConfig::defaults()),
              "WrenfoldConfig { default_units: Imperial, chipping_clubs: [GapWedge, SandWedge, LobWedge], "
              "putting_clubs: [Putter], webserver: {\"0\": WebserverSection { name: \"Web Server\", bind: "
              "\"0.0.0.0:5880\" }}, mevo: {}, r10: {}, square: {}, mock_monitor: {}, openconnect_server: {}, "
              "gspro: {}, random_club: {} }");
}

}  // namespace
