#pragma once
// One connection to a Square Golf Omni, driven by polls: reads the device information once,
// keeps the device awake with heartbeats, pairs each ball report with the club report it asks
// for, and tells when the device has gone silent. Never logs, never waits for input.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "quindle/src/club.hpp"
#include "quindle/src/client_transport.hpp"
#include "quindle/src/command.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/event.hpp"
#include "quindle/src/impact.hpp"
#include "quindle/src/notification.hpp"
#include "quindle/src/uuid.hpp"

namespace quindle::client {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

struct Timing {
    std::chrono::nanoseconds heartbeat_interval = std::chrono::seconds(5);
    // Silence this long, with at least two heartbeats unanswered, ends the connection.
    std::chrono::nanoseconds silence_timeout = std::chrono::seconds(15);
    // A ball report that comes sooner than this after the one waiting for its club report is
    // that swing's report again and replaces it; a later one is another swing (nobody swings
    // twice in this time), and the waiting ball becomes a shot without club data.
    std::chrono::nanoseconds same_swing = std::chrono::seconds(1);
    // How long a ball waits for the club report its request asked for, once the request is
    // written: then it is a shot without club data, so that a golfer who sees nothing does not
    // swing again before it is played.
    std::chrono::nanoseconds club_wait = std::chrono::seconds(5);
};

// The device-information characteristics, read once per connection.
inline constexpr Uuid firmware_uuid = Uuid::parse("86602003-6b7e-439a-bdd1-489a3213e9bb");
inline constexpr Uuid hardware_uuid = Uuid::parse("86602002-6b7e-439a-bdd1-489a3213e9bb");
inline constexpr Uuid id_uuid = Uuid::parse("86602001-6b7e-439a-bdd1-489a3213e9bb");
inline constexpr Uuid device_name_uuid = Uuid::parse("00002a00-0000-1000-8000-00805f9b34fb");

class Client {
public:
    using Result = tl::expected<std::optional<Event>, error::Error>;

    explicit Client(std::unique_ptr<Transport> transport, Clock clock = {}, Timing timing = {});

    void set_impact_calibration(impact::ImpactCalibration calibration) { calibration_ = std::move(calibration); }

    // At most one event per call; nothing when nothing is pending. Disconnected or Transport
    // means the connection is over.
    Result poll();

    // Writes one command under the next sequence number (consumed even when the write fails).
    tl::expected<void, error::Error> send(const protocol::Command& command);
    // Selects the club on the device; the client's club changes only when the write succeeds.
    tl::expected<void, error::Error> select_club(club::Club club);
    // Selects the club, then enables shot detection with the given spin mode.
    tl::expected<void, error::Error> arm(club::Club club, bool spin_mode);

    // The connection is ending: from now on polls write nothing (no heartbeat, no club request)
    // and hand out only what the link already holds. A ball report whose club report has not
    // come is then a shot without club data, once the link holds nothing more. A failure held
    // back for the next poll is dropped: it would end the reading.
    void finish() {
        finishing_ = true;
        held_failure_.reset();
    }
    // The last poll found the link empty and no ball waits: only a new notification can bring
    // more.
    bool exhausted() const { return link_empty_ && !pending_ball_; }

    // When a poll next has timed work to do (a heartbeat or the silence check), so that an
    // idle owner may sleep until then; at once before the first poll.
    Instant next_due() const;

    // A ball report an earlier connection to the device took: the device may send it again on
    // this one, and it is that report again.
    void remember_ball(protocol::BallMetrics ball) { last_ball_ = std::move(ball); }

    // A ball report waits for its club report: the shot is not whole yet.
    bool shot_pending() const { return pending_ball_.has_value() || awaiting_club_; }
    // The device said a swing began ("shot" or "done" after a state that is neither) and its
    // ball report has not come. A shooting state that merely stays after the ball report is
    // that shot's, and begins nothing.
    bool swing_begun() const { return swing_begun_; }
    std::optional<club::Club> club() const { return club_; }
    club::Handed handed() const { return handed_; }
    std::uint8_t sequence() const { return sequence_; }
    Transport& transport() { return *transport_; }

private:
    Result first_poll();
    // The ball waiting for its club report, as a shot without club data.
    event::Shot ball_alone();
    Result on_frame(std::span<const std::uint8_t> frame, Instant now, Instant arrived);

    std::unique_ptr<Transport> transport_;
    Clock clock_;
    Timing timing_;
    bool initialised_ = false;
    bool finishing_ = false;
    bool link_empty_ = false;  // the last read found nothing
    std::uint8_t sequence_ = 0;
    std::vector<std::uint8_t> last_frame_;
    Instant last_heartbeat_;
    Instant last_received_;
    std::uint32_t unanswered_ = 0;
    std::optional<protocol::DeviceState> last_state_;
    std::optional<protocol::BallMetrics> pending_ball_;
    Instant pending_arrived_;  // when the pending ball's report reached the link
    // The latest ball report taken: the device may send it again, after other frames and long
    // after, and two swings never report the same values.
    std::optional<protocol::BallMetrics> last_ball_;
    bool awaiting_club_ = false;
    Instant club_asked_;  // when the waiting ball's club request was written
    // The device's states: its last one was "shot" or "done" (or its last ball report came
    // after a state that is neither), and whether that began a swing not reported yet.
    bool shooting_ = false;
    bool swing_begun_ = false;
    // A failure the last poll could not return with the shot it returned: the next poll's.
    std::optional<error::Error> held_failure_;
    club::Handed handed_ = club::Handed::Right;
    std::optional<club::Club> club_;
    impact::ImpactCalibration calibration_ = impact::ImpactCalibration::defaults();
};

}  // namespace quindle::client
