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
// starting.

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
    // through the D-Bus daemon when the program stops reading: neither owed nor lost.
    std::chrono::milliseconds in_transit{0};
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
    // An instant at which the Mevo's session ended, or may have, for a reason of the schedule's
    // making: a "PROCESSED" without its trigger is owed when one follows it within 2.5 s.
    void mevo_end(TimePoint at) { mevo_ends_.push_back(at); }

    const std::vector<Shot>& shots() const { return shots_; }
    // Whether the shot is the program's, and why not when it is not.
    bool owed(const Shot& shot, std::string* why = nullptr) const;

    // The invariant over what GSPro read and what the program logged; times shown from `origin`.
    Verdict judge(const std::vector<Receipt>& receipts, const std::vector<LogLine>& log, TimePoint origin) const;

private:
    std::vector<Shot> shots_;
    std::vector<Cut> cuts_;
    std::vector<TimePoint> mevo_ends_;
};

}  // namespace wrenfold::testing::soak
