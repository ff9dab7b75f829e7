#pragma once
// The soak's books and its one invariant. The fakes keep what they delivered: a device's report
// counts once it is on the wire to the program (a Mevo's frames written to a connection the
// program had open, a Bluetooth notification the fake world delivered to a connected, subscribed
// host), an Open Connect shot once the program answered "Shot received". Every shot delivered is
// at GSPro once with the values sent, or named once with its monitor in the program's log; never
// both, never neither; nothing is at GSPro twice or without a fake having sent it. What the README
// names as in doubt by design (a shot GSPro read and had not answered when its connection ended;
// an answered shot named for a heartbeat GSPro left unanswered) is counted apart.
//
// Shots the program names are tied to the shots sent by what the log says of them: GSPro's
// messages carry the program's shot number, and the program logs each shot it takes with its
// number and its values; numbers start again with each session of a device, which the log shows
// starting. A name without a number ("a shot under way on square.0 ...") is tied to a shot the
// program has not accounted for, else to a swing the device really had under way (begun, its
// report not on the wire), else to the shot of that session GSPro has: a name that can only be
// about a shot at GSPro is that shot's violation.
//
// Two more books: a save that needs a new session (a Mevo's address or camera mode, a Square's
// address) shows its restart in the log soon after it, unless a swing really under way holds it
// (until its report is whole, 30 s at most, a Mevo's bare "PROCESSED" 3 s); and a shot reaches
// GSPro soon after its report whenever GSPro is connected and prompt meanwhile and the program
// has no documented wait in between (a write that hangs).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/src/open_connect/api.hpp"
#include "app/tests/support/soak_schedule.hpp"
#include "app/tests/support/soak_timeline.hpp"

namespace wrenfold::testing::soak {

// One shot a fake sent, and what became of it on the wire.
struct Shot {
    Monitor monitor;
    std::uint32_t number;  // the schedule's, from 1 per monitor
    ShotValues values;
    std::string how;  // how it was sent
    std::optional<TimePoint> sent;       // its first report was written or tried
    std::optional<TimePoint> delivered;  // its first report on the wire (an answer, for Open Connect)
    std::string undelivered;             // why not, when sent and not delivered
    // The Mevo's: begun by a "PROCESSED" without its trigger; its results on the wire.
    bool lone_processed = false;
    bool results_sent = false;
    std::optional<TimePoint> results;
    // The Square's: the same ball report again, on the wire.
    std::vector<TimePoint> again;
    // What the program may wait for before the shot is whole: a Square's club report (5 s), the
    // Mevo's drain after results that no "IDLE" ends (3 s).
    std::chrono::milliseconds may_wait{0};
};

// A swing a device began, and when it ended on the wire: its report came, or the device was at
// rest again before any report. A restart for a save waits for it; a name without a number may
// be about it while no report has come.
struct Swing {
    Monitor monitor;
    TimePoint began;
    std::optional<std::uint32_t> shot;  // its report's shot, the schedule's number
    std::optional<TimePoint> report;    // its report on the wire
    std::optional<TimePoint> whole;     // all of it on the wire (a Square's club report; else the report)
    std::optional<TimePoint> rest;      // the device at rest again, told on the wire, before a report
    // How long it holds a save at most: a Mevo's bare "PROCESSED" until its re-arm.
    std::chrono::milliseconds holds{30000};
    std::string how;
};

// A save that needs a new session of the monitor: a Mevo's address or camera mode, a Square's
// address, changed.
struct RestartSave {
    Monitor monitor;
    TimePoint posted;
    std::string what;
};

// The times a monitor's reports are not the program's to take: after Ctrl-C, while its section
// is removed or pointed elsewhere by a save (and a few seconds after, while a device the program
// let go may still be connected).
struct Cut {
    std::optional<Monitor> monitor;  // none: every monitor
    TimePoint from;
    std::optional<TimePoint> to;
    std::string why;
    // A Bluetooth notification delivered this little before the cut may still be on its way
    // through the D-Bus daemon when the program stops reading: neither owed nor lost. None for
    // Ctrl-C and a removal, whose last read takes all BlueZ sent before them.
    std::chrono::milliseconds in_transit{0};
    bool ends_section = false;  // Ctrl-C or a removal: no restart is owed after it
};

// One shot message GSPro read.
struct Receipt {
    std::size_t connection = 0;  // from 1
    TimePoint at;
    open_connect::api::GsProMessage message;
    bool answered = false;
    std::optional<TimePoint> answered_at;
    bool heartbeats_answered = true;  // its connection answered heartbeats
    std::optional<TimePoint> connection_ended;
};

struct Tally {
    std::size_t sent = 0;
    std::size_t delivered = 0;  // owed
    std::size_t at_gspro = 0;   // of those, at GSPro once and not named
    std::size_t named = 0;      // of those, named once and not at GSPro
    std::size_t by_design = 0;  // of those, at GSPro and named as in doubt by design
    std::size_t not_owed = 0;   // sent, not owed (not on the wire, or after a cut)
    std::size_t violations = 0;
    Tally& operator+=(const Tally& o);
};

struct Violation {
    std::string text;
    TimePoint around;
    std::optional<Monitor> monitor;
};

struct Verdict {
    std::map<Monitor, Tally> tallies;
    std::vector<Violation> violations;
    // Per monitor: sent, delivered, at GSPro, named, in doubt by design, not owed, violations.
    std::string books() const;
};
std::string books_text(const std::map<Monitor, Tally>& tallies);

class Books {
public:
    // The shot, recorded on first use.
    Shot& shot(Monitor m, std::uint32_t number);
    void cut(Cut cut) { cuts_.push_back(std::move(cut)); }
    // Closes the monitor's open cut for `why` at `to`.
    void close_cut(Monitor m, const std::string& why, TimePoint to);
    // An instant at which the Mevo's session ended for a reason of the schedule's making (Ctrl-C,
    // a removal, the device closing its connection; the log tells the rest): a "PROCESSED"
    // without its trigger is owed when one follows it within 30 s.
    void mevo_end(TimePoint at) { mevo_ends_.push_back(at); }
    void swing(Swing swing) { swings_.push_back(std::move(swing)); }
    void restart_save(RestartSave save) { restart_saves_.push_back(std::move(save)); }
    // GSPro connected and answering promptly from `from` until `to`.
    void prompt(TimePoint from, std::optional<TimePoint> to) { prompt_.push_back({from, to}); }
    // A wait the program may have for the monitor's shots (a Bluetooth write that hangs, a Mevo
    // that answers nothing).
    void waits(Monitor m, TimePoint from, TimePoint to) { waits_.push_back({m, from, to}); }
    // The device's Disconnect was called: its let-go takes up to 2 s, which a save may wait for.
    void disconnect_call(Monitor m, TimePoint at) { disconnects_.push_back({m, at}); }

    const std::vector<Shot>& shots() const { return shots_; }

    // The invariant over what GSPro read and what the program logged; times shown from `origin`.
    Verdict judge(const std::vector<Receipt>& receipts, const std::vector<LogLine>& log, TimePoint origin) const;

private:
    struct Window {
        TimePoint from;
        std::optional<TimePoint> to;
    };
    struct Wait {
        Monitor monitor;
        TimePoint from, to;
    };
    struct Call {
        Monitor monitor;
        TimePoint at;
    };
    // Whether the shot is the program's, given when the Mevo's sessions ended, and why (not).
    bool owed(const Shot& shot, const std::vector<TimePoint>& mevo_ends, std::string& why) const;
    void judge_restarts(const std::vector<LogLine>& log, TimePoint origin, Verdict& v) const;
    // When the shot's report was whole on the wire: what GSPro's time is counted from.
    TimePoint reported(const Shot& shot) const;

    std::vector<Shot> shots_;
    std::vector<Cut> cuts_;
    std::vector<TimePoint> mevo_ends_;
    std::vector<Swing> swings_;
    std::vector<RestartSave> restart_saves_;
    std::vector<Window> prompt_;
    std::vector<Wait> waits_;
    std::vector<Call> disconnects_;
};

}  // namespace wrenfold::testing::soak
