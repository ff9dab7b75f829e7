/*
 * Supplies, at compile time, the facts that differ between section kinds, so that generic code can
 * ask one template, SectionRow<S>, for them. Each row sets a section record, which is what gets
 * stored, beside a Form record, which is what gets typed, and fields() ties the two together
 * through member pointers. The constants are shared and never change; defaults() and added() build
 * a fresh section on each call. The two function templates at the end read the rows:
 * added_section() picks the starting section and address_of() applies the address rule.
 */
#pragma once
// What each section kind of the table (section_kinds.hpp) is besides its record and its
// actor: its label and hover text in the dashboard, its defaults, its address rule and the
// fields of its settings form. SectionKind<S> (section_kind.hpp) is built on SectionRow<S>,
// so the configuration's defaults, resolution and the dashboard all read these rows.
//
// A row holds:
//   label, tooltip    the badge on its settings block and the badge's hover text
//   launch_monitor    whether it delivers shots (a monitor the GSPro link may route)
//   add_menu          its item and place in the dashboard's "+ Add" menu, if offered there
//   address           where its address lives and what an absent one means (kinds with one)
//   defaults()        the section a first set-up writes
//   added()           the section "+ Add" starts from, when not the defaults
//   Form, fields()    the form record the dashboard edits and its fields, in drawing order;
//                     the name is every kind's first field, and what no field shows is saved
//                     as it was loaded

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "model/src/config/section_kind_fields.hpp"
#include "model/src/config/sections.hpp"

namespace wrenfold::config {

// An entry of the "+ Add" menu. Places are numbered by hand across the rows (Mevo 0, Square 1, R10
// 2, OpenConnect 3, GSPro 4, Web 5), so a new entry should take a free number.
struct AddMenuItem {
    std::string_view label;
    std::size_t place;
};

// Declared but not defined, so using a record that has no row below stops the build instead of
// yielding an empty row.
template <class Section>
struct SectionRow;

// The one row whose address is a plain string rather than an optional: address_of() returns bind
// as it stands, and the fallback serves only defaults() and the form's example.
template <>
struct SectionRow<WebserverSection> {
    static constexpr std::string_view label = "Web";
    static constexpr std::string_view tooltip = "HTTP/WebSocket server for the dashboard UI and API";
    static constexpr bool launch_monitor = false;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"Web Server", 5};
    static constexpr form::AddressRule<WebserverSection, std::string> address{&WebserverSection::bind, "0.0.0.0:5880"};
    // Filled by position, name and then bind. Both are strings, so reordering the members of
    // WebserverSection would swap the two texts and still compile.
    static WebserverSection defaults() { return {"Web Server", std::string(address.fallback)}; }

    struct Form {
        std::string bind;
        friend bool operator==(const Form&, const Form&) = default;
    };
    static constexpr auto fields() {
        return std::tuple{form::SocketAddress<Form, WebserverSection, std::string>{
            &Form::bind, address.member,
            {"Address:",
             "Address the web server listens on for the dashboard and the API. Use 0.0.0.0 to accept other devices on "
             "the network."},
            address.fallback, true}};
    }
};

template <>
struct SectionRow<MevoSection> {
    static constexpr std::string_view label = "Mevo";
    static constexpr std::string_view tooltip = "FlightScope Mevo / Mevo+ \u2014 connects via WiFi (TCP)";
    static constexpr bool launch_monitor = true;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"Mevo", 0};
    static constexpr form::AddressRule<MevoSection, std::optional<std::string>> address{&MevoSection::address,
                                                                                         "192.168.2.1:5100"};
    // use_estimated and camera_mode stay absent; their fields name true and Standard for that
    // case. The other settings appear again in fields() as the values for an absent one (1, 1.5
    // inches, 8 feet, 0 inches, 80), so change both places together, or an absent value will show
    // something other than the default.
    static MevoSection defaults() {
        MevoSection s;
        s.name = "Mevo WiFi";
        s.address = std::string(address.fallback);
        s.ball_type = 1;
        s.tee_height = Distance::Inches(1.5);
        s.range = Distance::Feet(8);
        s.surface_height = Distance::Inches(0);
        s.track_pct = 80;
        return s;
    }

    // Numbers are held as text, so a blank or half-typed entry can be kept as it is. The
    // initialisers only give the plain members a definite value; what stands for an absent section
    // value is set per field in fields().
    struct Form {
        std::string address;
        std::uint8_t ball_type = 0;  // 1 RCT, 0 Standard
        form::DistanceText tee_height;
        form::DistanceText range;
        form::DistanceText surface_height;
        std::string track_pct;
        bool use_estimated = false;
        CameraMode camera_mode = CameraMode::Standard;
        friend bool operator==(const Form&, const Form&) = default;
    };
    // The options are static because a Choice holds only a span over them, which would dangle over
    // a local array. Order matters too: a value found in no option shows as the last one, so a
    // ball type of 3 appears as Standard.
    static constexpr form::Option<std::uint8_t> ball_types[] = {{"RCT", 1}, {"Standard", 0}};
    // By the same rule a mode not listed here would show as Raw Fusion, so a new CameraMode value
    // needs an option of its own.
    static constexpr form::Option<CameraMode> camera_modes[] = {
        {"Standard (ball flight only)", CameraMode::Standard},
        {"Fusion \u2014 older firmware", CameraMode::Fusion},
        {"Raw Fusion \u2014 BM17.04+", CameraMode::RawFusion}};
    static constexpr auto fields() {
        using S = MevoSection;
        // The eight fields cover every value of MevoSection except its name. A Choice's type
        // argument must be exactly the type in the form member and inside the section's optional,
        // since member pointers do not convert between value types. The final 2 makes the camera
        // list two field widths wide.
        return std::tuple{
            form::SocketAddress<Form, S, std::optional<std::string>>{
                &Form::address, address.member,
                {"Address:", "TCP address of the launch monitor. Connect to the device WiFi AP first."},
                address.fallback},
            form::Choice<Form, S, std::uint8_t>{
                &Form::ball_type, &S::ball_type, 1, "ball_type",
                {"Ball Type:", "RCT = Radar Capture Technology.\nStandard = any regular golf ball."}, ball_types},
            form::Distance<Form, S>{&Form::tee_height, &S::tee_height, "1.5", "inches", "tee",
                                      {"Tee Height:", "Height of the tee above the hitting surface."}},
            form::Distance<Form, S>{
                &Form::range, &S::range, "8", "feet", "range",
                {"Monitor-to-Ball:",
                 "Distance from the front of the launch monitor to the ball.\nMevo+ recommended range: 7-9 ft."}},
            form::Distance<Form, S>{&Form::surface_height, &S::surface_height, "0", "inches", "surface",
                                      {"Surface Height:",
                                       "Height of the hitting surface above the monitor.\nSet to 0 if the ball and "
                                       "monitor are on the same level."}},
            form::Number<Form, S>{&Form::track_pct, &S::track_pct, "80", "track",
                                    {"Track %:",
                                     "Minimum outdoor tracking percentage (0-100).\nLower values accept shorter-tracked "
                                     "shots. GSPro default: 100, FS Golf default: 60."},
                                    "%"},
            form::Check<Form, S>{&Form::use_estimated, &S::use_estimated, true,
                                   {"Use Estimated Shots",
                                    "Include estimated (E8 fallback) shots.\nEstimated shots may lack sidespin and "
                                    "carry less data,\nbut are often the only result for short chips."}},
            form::Choice<Form, S, CameraMode>{
                &Form::camera_mode, &S::camera_mode, CameraMode::Standard, "cam_mode",
                {"Camera Mode:",
                 "Standard reports ball flight only.\nFusion modes add club data (path, face angle, attack "
                 "angle,\ndynamic loft, smash factor, swing planes) and need the\nPro Package enabled on the "
                 "device.\n\nWhich Fusion mode depends on firmware: Raw Fusion for\nBM17.04 and newer, Fusion for "
                 "older. The wrong one yields\nno club data. Fusion is applied after a 15s camera warmup."},
                camera_modes, 2}};
    }
};

// This kind has no address rule, so address_of() does not compile for an R10Section.
template <>
struct SectionRow<R10Section> {
    static constexpr std::string_view label = "R10";
    static constexpr std::string_view tooltip =
        "Garmin R10 \u2014 auto-detects from system connected Bluetooth devices";
    static constexpr bool launch_monitor = true;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"R10", 2};
    // No range: the device keeps the distance set on it.
    static R10Section defaults() { return {"Garmin R10", std::nullopt}; }
    // Found by added_section(), so a section added from the menu starts at 8 feet, within the
    // range the field's text recommends, while R10Section::defaults() still leaves the distance
    // out.
    static R10Section added() { return {"Garmin R10", Distance::Feet(8)}; }

    struct Form {
        form::DistanceText range;
        friend bool operator==(const Form&, const Form&) = default;
    };
    static constexpr auto fields() {
        // The empty absent value shows a missing range as a blank field with feet as its unit.
        // Blank is no number, so it is stored as no value again, while 7 is stored as 7 feet. A
        // number in its place would make an unset distance look set.
        return std::tuple{form::Distance<Form, R10Section>{
            &Form::range, &R10Section::range, "", "feet", "range",
            {"Monitor-to-Ball:",
             "Distance from the R10 to the ball, sent to the device as its tee distance.\nGarmin recommends 6-8 ft "
             "behind the ball.\n\nLeave blank to keep whatever distance is already set on the device."}}};
    }
};

// A blank address here means searching for the device, not a fixed fallback, so the row has a
// BluetoothDevice field and no address rule.
template <>
struct SectionRow<SquareSection> {
    static constexpr std::string_view label = "Square Golf Omni";
    static constexpr std::string_view tooltip =
        "Square Golf Omni \u2014 BLE, no pairing required; leave address blank to auto-discover";
    static constexpr bool launch_monitor = true;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"Square Golf Omni", 1};
    // The address, club and advanced_spin stay absent, so a new section searches for its device.
    static SquareSection defaults() {
        SquareSection s;
        s.name = "Square Golf Omni";
        s.discard_non_putting_zero_spin = true;
        return s;
    }

    // SquareSection's club and advanced_spin have no counterpart here, so this form cannot change
    // them.
    struct Form {
        std::string address;
        bool discard_zero_spin = false;
        std::map<game_state::Club, std::string> impact_mm;
        friend bool operator==(const Form&, const Form&) = default;
    };
    static constexpr auto fields() {
        using S = SquareSection;
        // The check box takes true for an absent value, in step with defaults(), so a section
        // without that key shows as discarding. In the calibration, a blank text leaves the club
        // on its default and is not the same as typing 0.
        return std::tuple{
            form::BluetoothDevice<Form, S>{
                &Form::address, &S::address,
                {"BLE Address:",
                 "Advertised name of the device, e.g. SquareGolf(54E4) \u2014 the same on every OS. A Bluetooth "
                 "address (a UUID on macOS) also works. Leave blank to auto-discover."},
                "optional, e.g. SquareGolf(54E4)"},
            form::Check<Form, S>{
                &Form::discard_zero_spin, &S::discard_non_putting_zero_spin, true,
                {"Discard zero-spin shots",
                 "A struck ball always spins, so a zero-spin reading is a failed read \u2014 usually a ball too far "
                 "forward in the hitting zone. Such shots fly far too long in the sim, so they are discarded and you "
                 "re-hit.\n\nPutts are never discarded: there is no airborne flight to measure spin over, so a putt "
                 "reads zero every time."}},
            form::ClubCalibration<Form, S>{
                &Form::impact_mm, &S::dot_bottom_to_face_centre_mm, "impact_cal",
                {"Face impact calibration (beta)",
                 "Distance from the bottom edge of the club sticker's dot down to face centre, in mm. Blank uses the "
                 "built-in default for that club."}}};
    }
};

// Counts as a launch monitor, so its shots can be routed like those of a device, but it has no
// menu item: such a section comes from somewhere other than "+ Add".
template <>
struct SectionRow<MockMonitorSection> {
    static constexpr std::string_view label = "Mock";
    static constexpr std::string_view tooltip = "Mock launch monitor \u2014 generates random shots for testing";
    static constexpr bool launch_monitor = true;
    static constexpr std::optional<AddMenuItem> add_menu = std::nullopt;
    static MockMonitorSection defaults() { return {"Mock"}; }

    using Form = form::NameOnly;
    // The empty tuple goes with NameOnly: there is no further value to load, check or write.
    static constexpr auto fields() { return std::tuple{}; }
};

template <>
struct SectionRow<OpenConnectServerSection> {
    static constexpr std::string_view label = "OpenConnect Server";
    static constexpr std::string_view tooltip =
        "Accepts inbound shots from any launch monitor that speaks GSPro Open Connect (Uneekor, Foresight, "
        "SkyTrak). Bind address, default 0.0.0.0:921 \u2014 to share a host with GSPro, move GSPConnect to "
        "922 via OpenAPIUseAltPort";
    static constexpr bool launch_monitor = true;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"Uneekor (OpenConnect)", 3};
    // The fallback listens on all IPv4 interfaces. Its port, 921, is also the one the GSPro
    // fallback connects to, so a host running both needs one of them moved.
    static constexpr form::AddressRule<OpenConnectServerSection, std::optional<std::string>> address{
        &OpenConnectServerSection::bind, "0.0.0.0:921"};
    // The address is written out although an absent one resolves to the same text, so a section
    // made here keeps its port even if the fallback is changed later.
    static OpenConnectServerSection defaults() { return {"OpenConnect Server", std::string(address.fallback)}; }

    // The bind address is not edited in the form.
    using Form = form::NameOnly;
    static constexpr auto fields() { return std::tuple{}; }
};

template <>
struct SectionRow<GsProSection> {
    static constexpr std::string_view label = "GSPro";
    static constexpr std::string_view tooltip = "GSPro simulator \u2014 connects via TCP (Open Connect API)";
    static constexpr bool launch_monitor = false;
    static constexpr std::optional<AddMenuItem> add_menu = AddMenuItem{"GSPro", 4};
    static constexpr form::AddressRule<GsProSection, std::optional<std::string>> address{&GsProSection::address,
                                                                                          "127.0.0.1:921"};
    // The three monitor choices stay absent, which accepts shots from any monitor in each mode.
    static GsProSection defaults() {
        GsProSection s;
        s.name = "Local GSPro";
        s.address = std::string(address.fallback);
        return s;
    }

    // A monitor is held by its actor id, the table's key and an index such as mevo.0, not by the
    // name the user gave it.
    struct Form {
        std::string address;
        std::string full_monitor;  // actor id; empty: any monitor
        std::string chipping_monitor;
        std::string putting_monitor;
        friend bool operator==(const Form&, const Form&) = default;
    };
    static constexpr std::string_view monitor_tip =
        "Which launch monitor to accept shots from for this mode.\n\"Any\" accepts shots from all monitors.";
    static constexpr auto fields() {
        using S = GsProSection;
        // The three monitor fields have the same type, so pairing a form member with the wrong
        // section member would compile and silently set another mode's monitor.
        return std::tuple{
            form::SocketAddress<Form, S, std::optional<std::string>>{
                &Form::address, address.member,
                {"Address:", "TCP address of the simulator. Shot data is forwarded here as JSON."}, address.fallback},
            form::Monitor<Form, S>{&Form::full_monitor, &S::full_monitor, "full", {"Full Monitor:", monitor_tip}},
            form::Monitor<Form, S>{&Form::chipping_monitor, &S::chipping_monitor, "chipping",
                                     {"Chipping Monitor:", monitor_tip}},
            form::Monitor<Form, S>{&Form::putting_monitor, &S::putting_monitor, "putting",
                                     {"Putting Monitor:", monitor_tip}}};
    }
};

// Reacts to shots but delivers none, so it is not a launch monitor. Like the mock monitor it has
// no menu item and only a name to edit.
template <>
struct SectionRow<RandomClubSection> {
    static constexpr std::string_view label = "Random Club";
    static constexpr std::string_view tooltip = "Cycles through clubs automatically on each shot";
    static constexpr bool launch_monitor = false;
    static constexpr std::optional<AddMenuItem> add_menu = std::nullopt;
    static RandomClubSection defaults() { return {"Random Club"}; }

    using Form = form::NameOnly;
    static constexpr auto fields() { return std::tuple{}; }
};

// The section "+ Add" starts from.
template <class Section>
Section added_section() {
    // The test is made at compile time and the branch not taken is never instantiated, so a row
    // may simply omit added(). Only the R10 row has one; a misspelt added() would raise no error
    // and quietly give the defaults.
    if constexpr (requires { SectionRow<Section>::added(); }) {
        return SectionRow<Section>::added();
    } else {
        return SectionRow<Section>::defaults();
    }
}

// The section's address, its kind's fallback when absent.
template <class Section>
std::string address_of(const Section& section) {
    // Kinds without an address rule fail to compile here, so callers must know that the kind has
    // one.
    constexpr auto rule = SectionRow<Section>::address;
    const auto& value = section.*rule.member;
    // decltype gives a const reference, and decay_t strips it down to the bare type; without that
    // the comparison would never match a plain string.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        return value;
    } else {
        return value ? *value : std::string(rule.fallback);
    }
}

}  // namespace wrenfold::config
