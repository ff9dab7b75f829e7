#pragma once
// What the shot soak does to the program and when: the steps of one run, drawn from a seed (the
// same seed gives the same steps) or written out for a seam known to lose shots. The rig carries
// them out; the books judge what came of them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenfold::testing::soak {

using std::chrono::milliseconds;

enum class Monitor { Mevo, R10, Square, OpenConnect };
inline constexpr Monitor kMonitors[] = {Monitor::Mevo, Monitor::R10, Monitor::Square, Monitor::OpenConnect};
// Its section's id: "mevo.0", "r10.0", "square.0", "openconnect_server.0".
std::string_view section_id(Monitor m);

// The values that tell one shot from every other of its run at GSPro: its ball speed in miles
// per hour, on a grid of its own per monitor that one decimal (the program's log lines) still
// tells apart, and a second value the device sends.
struct ShotValues {
    double speed_mph = 0;
    double speed_mps = 0;             // what the device sends, at the device's own precision
    std::optional<double> back_spin;  // rpm, as GSPro shows it
    std::optional<double> carry_m;    // the Mevo's
};
ShotValues shot_values(Monitor m, std::uint32_t shot);
// The monitor whose grid the speed lies on, with the shot; none off every grid.
std::optional<std::pair<Monitor, std::uint32_t>> shot_of_speed(double speed_mph);

// The steps. `shot` numbers a monitor's shots in the run, from 1.
struct MevoStart {  // a swing begins: its "BALL TRIGGER", its "PROCESSED", or both
    std::uint32_t shot;
    bool trigger = true;
    bool processed = false;
};
struct MevoResults {  // the swing's results, "PROCESSED" first unless it came with the start
    std::uint32_t shot;
    bool processed = true;
    bool idle = true;  // "IDLE" after them, else the shot ends on the program's drain
};
struct R10Shot {
    std::uint32_t shot;
};
// The R10's state, sent at once (as the device sends every change): 0 standby, 2 waiting,
// 3 recording, 4 processing.
struct R10State {
    std::int32_t state;
};
struct SquareShot {  // a ball report, its club report when the program asks for it
    std::uint32_t shot;
    bool club = true;  // else the club request is answered by nothing
};
struct SquareAgain {  // the same ball report again; with its club report again when asked
    std::uint32_t shot;
    bool club = true;
};
// The Square's state changes (1 idle, 4 ready, 5 "shot": recording, 6 "done": processing): the
// next heartbeat acknowledgement carries it; told, the device also sends it at once.
struct SquareState {
    std::uint8_t state;
    bool told = true;
};
struct SquareBattery {  // battery frames, one after another
    int frames = 1;
};
struct OpenConnectShot {
    std::uint32_t shot;
};
struct Club {  // GSPro's player message
    std::string code;
};
struct MevoTee {
    double inches;
};
struct MevoCamera {
    std::string mode;  // "standard", "fusion", "raw_fusion"
};
struct MevoAddress {
    bool away;              // else back to the simulator
    bool hanging = false;   // away: a port whose connect hangs, else one that refuses
};
struct SquareAddress {
    bool away;  // another device's name, else back
};
// Every other setting a save may change, each to one of a few values.
enum class Setting {
    MevoRange,
    MevoSurfaceHeight,
    MevoTrackPct,
    MevoUseEstimated,
    MevoBallType,
    MevoName,
    R10Range,
    R10Name,
    SquareClub,
    SquareAdvancedSpin,
    SquareDiscardZeroSpin,
    SquareCalibration,
    SquareName,
    OpenConnectName,
    GsProName,
};
inline constexpr Setting kSettings[] = {
    Setting::MevoRange,         Setting::MevoSurfaceHeight,  Setting::MevoTrackPct,          Setting::MevoUseEstimated,
    Setting::MevoBallType,      Setting::MevoName,           Setting::R10Range,              Setting::R10Name,
    Setting::SquareClub,        Setting::SquareAdvancedSpin, Setting::SquareDiscardZeroSpin, Setting::SquareCalibration,
    Setting::SquareName,        Setting::OpenConnectName,    Setting::GsProName,
};
// The monitor whose section holds it; none for GSPro's.
std::optional<Monitor> monitor_of(Setting s);
struct Save {
    Setting setting;
    int value;  // which of its values, from 0 to 3
};
// What a save sets: a number (a distance in its unit, a percentage, a flag) and its text.
struct SaveValue {
    double number = 0;
    std::string text;
};
SaveValue save_value(const Save& save);
// A save `after` the device's next Disconnect call (a failed link being let go), as soon as
// one comes.
struct SaveAtLetGo {
    Monitor device;
    milliseconds after;
    Save save;
};
struct Remove {
    Monitor monitor;
};
struct Add {
    Monitor monitor;
};
struct GsProLag {
    milliseconds lag;
};
struct GsProDrop {};  // closes the connection; the program reconnects
struct GsProAway {    // closes the connection and takes none until GsProBack
};
struct GsProBack {};
struct GsProHeartbeats {  // whether the connections from now on answer heartbeats
    bool answered;
};
struct MevoSilent {
    bool silent;
};
struct MevoClose {};
enum class Call { Write, Disconnect, StopScan };
struct Hang {  // the device's next such call on the Bluetooth stack is answered this late
    Monitor device;
    Call call;
    milliseconds delay;
};
// Waits (bounded) for what the program does; the steps after it count from its end.
// ReportsOnTheWire: every Bluetooth report so far has gone out (or could not).
enum class Awaited { R10Disconnect, SquareDisconnect, MevoArmed, ReportsOnTheWire };
struct Await {
    Awaited what;
};
struct CtrlC {};

using Action = std::variant<MevoStart, MevoResults, R10Shot, R10State, SquareShot, SquareAgain, SquareState,
                            SquareBattery, OpenConnectShot, Club, MevoTee, MevoCamera, MevoAddress, SquareAddress, Save,
                            SaveAtLetGo, Remove, Add, GsProLag, GsProDrop, GsProAway, GsProBack, GsProHeartbeats,
                            MevoSilent, MevoClose, Hang, Await, CtrlC>;

struct Step {
    milliseconds at;  // from the run's start, later by as long as the Awaits before it waited
    Action action;
};

std::string describe(const Action& action);

struct Schedule {
    std::string name;  // "seed 7" or the seam's name
    std::optional<std::uint64_t> seed;
    // How GSPro answers from the start: heartbeats too, and this late.
    bool heartbeats_answered = true;
    milliseconds lag{0};
    std::vector<Step> steps;  // in time order, Ctrl-C last
    // Text of every step, one a line.
    std::string text() const;
};

// A random run of about `length`: shots from every monitor at a golfer's pace (two devices
// sometimes within milliseconds), the Bluetooth devices' states around their reports (or none),
// a Square club request nothing answers, the same Square report again within the second or
// after other frames, Mevo results up to 28 s after their "PROCESSED"; the faults, saves of
// every setting (also while a failed link is let go and while a swing is under way) and club
// changes between them; Ctrl-C at a random instant, or within 5 ms of a report.
Schedule random_schedule(std::uint64_t seed, std::chrono::seconds length);

// The seams known to lose shots, by name.
// "BluetoothFailedLink": the R10's, then the Square's next write hangs, its session ends on the
// write's time-out, its Disconnect hangs 3 s, and it reports a shot 0.1 s, about 1 s and 2.5 s
// into that wait.
// "MevoLoneProcessed": a "PROCESSED" without its trigger, a camera_mode save 0.2 s (then 1 s)
// after it and its results right after the save; then Ctrl-C 0.3 s after one whose results never
// come.
// "SquareReportAgain": a ball report, its club report, the identical ball report 0.1-0.9 s later.
// "SquareStatesRepeatsAndAClubNeverSent": the same ball report again 2 s after the first, after
// its club report and a battery frame; a ball whose club request nothing answers, the next swing
// 9.5 s later; the Square's "shot" told before a ball report and left so after it, its address
// saved 1 s after the ball, and an R10 that shows "processing" after its shot, then Ctrl-C.
// "SavesWhileFailedLinksAreLetGo": the R10's, then the Square's session ends on a write's
// time-out, its Disconnect hangs; 0.5 s into that wait the R10's range is saved and the device
// reports shots 1.3 s and 2.5 s in; the Square's calibration 0.4 s in, its shots 1 s and 2.2 s in.
// "LateResultsAtSavesAndAStopAtAReport": a "PROCESSED" alone, a camera_mode save 0.2 s after it
// and its results 3.3 s after it; another, the address saved 2.9 s after it, results at 3.4 s;
// then an R10 shot and a Square ball report behind a burst of the Square's battery frames, and
// Ctrl-C as soon as both are on the wire.
Schedule fixed_schedule(std::string_view name);
inline constexpr std::string_view kFixedSchedules[] = {
    "BluetoothFailedLink",
    "MevoLoneProcessed",
    "SquareReportAgain",
    "SquareStatesRepeatsAndAClubNeverSent",
    "SavesWhileFailedLinksAreLetGo",
    "LateResultsAtSavesAndAStopAtAReport",
};

}  // namespace wrenfold::testing::soak
