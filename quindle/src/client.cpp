/*
 * Turns polls of a link into events. The first poll reads the device information and greets the
 * device; later ones send a heartbeat when due, read one frame and pass it to on_frame, which
 * updates the state and may return an event. A ball report is held in pending_ball_ until its club
 * report arrives, its wait runs out, another swing follows or the link runs dry while finishing.
 * The clock readings taken on the way drive both the heartbeats and the silence check, so the
 * owner has to keep polling.
 */
#include "quindle/src/client.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "json/src/overloaded.hpp"
#include "quindle/src/text.hpp"
#include "quindle/src/vertical_offset.hpp"

namespace quindle::client {
namespace {

bool has_club_values(const protocol::ClubMetrics& c) {
    return c.path_deg || c.face_angle_deg || c.club_speed_mps;
}

}  // namespace

// clock_ is declared before the two instants and so is ready when they are initialised from it;
// moving it below them in the class would call an unset clock.
Client::Client(std::unique_ptr<Transport> transport, Clock clock, Timing timing)
    : transport_(std::move(transport)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      timing_(timing),
      last_heartbeat_(clock_()),
      last_received_(last_heartbeat_) {}

tl::expected<void, error::Error> Client::send(const protocol::Command& command) {
    // Counting comes before encoding, so the first command of a connection carries 1.
    ++sequence_;  // wraps from 255 to 0
    const auto bytes = command.encode(sequence_);
    if (auto written = transport_->write(bytes); !written) return tl::unexpected(error::Error::transport(written.error()));
    return {};
}

tl::expected<void, error::Error> Client::select_club(club::Club c) {
    if (auto sent = send(protocol::Command::select_club(c, handed_)); !sent) return sent;
    // This club later selects the vertical offset applied to a club report.
    club_ = c;
    return {};
}

tl::expected<void, error::Error> Client::arm(club::Club c, bool spin_mode) {
    if (auto selected = select_club(c); !selected) return selected;
    return send(protocol::Command::detect(true, spin_mode));
}

Instant Client::next_due() const {
    if (!initialised_) return Instant::min();
    // With the default timing and both instants at 0 s, this is 5 s, the heartbeat. A waiting ball
    // can bring it forward, so that an owner asleep until then does not release it late.
    const Instant due = std::min(last_heartbeat_ + timing_.heartbeat_interval, last_received_ + timing_.silence_timeout);
    if (pending_ball_ && awaiting_club_ && !finishing_) return std::min(due, club_asked_ + timing_.club_wait);
    return due;
}

Client::Result Client::first_poll() {
    std::array<std::string, 3> info;
    const std::array<Uuid, 3> uuids{firmware_uuid, hardware_uuid, id_uuid};
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        auto value = transport_->read_characteristic(uuids[i]);
        // These three values are required, while a device name that cannot be read just leaves the
        // model empty. initialised_ is set at the very end, so after a failure the next poll
        // starts again from the first read.
        if (!value) return tl::unexpected(error::Error::transport(value.error()));
        info[i] = text::lossy_utf8(*value);
    }
    std::string model;
    if (auto name = transport_->read_characteristic(device_name_uuid)) model = text::lossy_utf8(*name);

    if (auto sent = send(protocol::Command::hello()); !sent) return tl::unexpected(sent.error());
    last_heartbeat_ = clock_();
    if (auto sent = send(protocol::Command::heartbeat()); !sent) return tl::unexpected(sent.error());
    last_received_ = clock_();
    // The heartbeat just written is the first unanswered one; the hello is not counted.
    unanswered_ = 1;
    initialised_ = true;
    return event::DeviceInfo{Firmware::parse(info[0]), std::move(info[1]), std::move(info[2]), std::move(model)};
}

// Callers make sure that a ball is waiting. Clearing awaiting_club_ as well makes a club report
// that comes later be dropped instead of paired.
event::Shot Client::ball_alone() {
    const protocol::BallMetrics ball = *pending_ball_;
    pending_ball_.reset();
    awaiting_club_ = false;
    return event::Shot{std::nullopt, ball};
}

Client::Result Client::poll() {
    if (!initialised_) {
        if (!finishing_) return first_poll();
        link_empty_ = true;  // an unarmed device has sent no shot
        return std::nullopt;
    }

    if (held_failure_) {
        auto failure = std::move(*held_failure_);
        held_failure_.reset();
        return tl::unexpected(std::move(failure));
    }

    const Instant now = clock_();
    if (!finishing_ && now - last_heartbeat_ >= timing_.heartbeat_interval) {
        if (auto sent = send(protocol::Command::heartbeat()); !sent) return tl::unexpected(sent.error());
        last_heartbeat_ = now;
        // Stops at the maximum, since wrapping to 0 would look like an answered heartbeat.
        if (unanswered_ < std::numeric_limits<std::uint32_t>::max()) ++unanswered_;
    }

    std::array<std::uint8_t, 64> buffer{};
    const auto got = transport_->read(buffer);
    link_empty_ = !got || *got == 0;
    // Nothing more to read, for now or for good: a ball that waits for a club report that can
    // no longer come, or that has not come in its time, goes alone.
    if (link_empty_ && pending_ball_ &&
        (finishing_ || (awaiting_club_ && now - club_asked_ >= timing_.club_wait)))
        return ball_alone();
    if (!got) {
        if (got.error().kind != orvane::io::Kind::WouldBlock) return tl::unexpected(error::Error::transport(got.error()));
        // Time alone is not enough, because the owner may have stalled. If the last frame came at
        // 0 s and the next poll is at 20 s, that poll sends the first unanswered heartbeat and
        // does not give up; a second one at 25 s, with still nothing read, ends the connection.
        if (!finishing_ && unanswered_ >= 2 && now - last_received_ >= timing_.silence_timeout) {
            return tl::unexpected(error::Error::disconnected());
        }
        return std::nullopt;
    }
    if (*got == 0) return tl::unexpected(error::Error::disconnected());
    // Keeps the span inside the buffer even if the link reports more bytes than it was given room
    // for.
    const auto frame = std::span<const std::uint8_t>(buffer.data(), std::min(*got, buffer.size()));
    return on_frame(frame, now, transport_->arrival().value_or(now));
}

Client::Result Client::on_frame(std::span<const std::uint8_t> frame, Instant now, Instant arrived) {
    // Done before the duplicate and parse checks, so a repeated or unreadable frame still proves
    // that the device is alive.
    last_received_ = now;
    unanswered_ = 0;
    // Drops a repeat that directly follows its original. A ball report repeated after other frames
    // gets past this and is caught by last_ball_ below.
    if (std::ranges::equal(frame, last_frame_)) return std::nullopt;
    last_frame_.assign(frame.begin(), frame.end());

    auto parsed = protocol::parse(frame);
    if (!parsed) return std::nullopt;  // undecodable frames only count as signs of life

    return std::visit(
        json::Overloaded{
            [](const protocol::Sensor& s) -> Result { return event::Sensor{s}; },
            [this, arrived](const protocol::BallMetrics& b) -> Result {
                // The device sent the report again: its shot is this one, waiting or out.
                if (last_ball_ == b) return std::nullopt;
                last_ball_ = b;
                // The swing is reported; a shooting state that stays is this shot's.
                shooting_ = true;
                swing_begun_ = false;
                // Another swing: the waiting ball's club report can no longer come.
                std::optional<event::Shot> earlier;
                // Arrival times are compared because two frames read together after a stall would
                // seem simultaneous by the poll's clock. With the default, arrivals at 10.0 s and
                // 10.4 s are one swing, and 10.0 s and 11.0 s are two. The earlier ball must be
                // taken out before pending_ball_ is overwritten.
                if (pending_ball_ && arrived - pending_arrived_ >= timing_.same_swing) earlier = ball_alone();
                pending_ball_ = b;
                pending_arrived_ = arrived;
                awaiting_club_ = true;
                // Finishing, a club report may still be queued behind it.
                if (!finishing_) {
                    auto sent = send(protocol::Command::request_club_data());
                    // Read again after the write, which may block, so that the delay does not use
                    // up the club report's waiting time.
                    club_asked_ = clock_();
                    if (!sent) {
                        if (!earlier) return tl::unexpected(sent.error());
                        held_failure_ = sent.error();  // the earlier shot goes out first
                    }
                }
                if (earlier) return *earlier;
                return std::nullopt;
            },
            [this](const protocol::HeartbeatAck& ack) -> Result {
                // Every acknowledgement tells the state, also one the last event already told.
                const bool shooting =
                    ack.state.kind == protocol::DeviceState::Kind::Shot || ack.state.kind == protocol::DeviceState::Kind::Done;
                // Only the step into a shooting state begins a swing. Shot sets the flag and the
                // ball report clears it; a Done that follows changes nothing, and another state
                // has to come before Shot can set it again.
                if (shooting && !shooting_) swing_begun_ = true;
                if (!shooting) swing_begun_ = false;
                shooting_ = shooting;
                if (last_state_ == ack.state) return std::nullopt;
                last_state_ = ack.state;
                return event::DeviceState{ack.state};
            },
            [](const protocol::Alignment& a) -> Result { return event::Alignment{a.value}; },
            [](const protocol::Opaque&) -> Result { return std::nullopt; },
            [this](const protocol::ClubMetrics& c) -> Result {
                // Without a waiting ball, for example after it went out alone, a club report has
                // no shot to join.
                if (!awaiting_club_ || !pending_ball_) return std::nullopt;
                awaiting_club_ = false;
                const protocol::BallMetrics ball = *pending_ball_;
                pending_ball_.reset();
                protocol::ClubMetrics club = c;
                apply_impact_vertical_offset(club, club_, calibration_);
                // A report with no path, face angle or club speed still completes the shot, but as
                // one without club data.
                return event::Shot{has_club_values(club) ? std::optional(club) : std::nullopt, ball};
            },
            [](const protocol::Battery& b) -> Result { return event::Battery{b.percent, b.charging}; },
            [](const protocol::Clock& c) -> Result { return event::Clock{c.value}; },
        },
        *parsed);
}

}  // namespace quindle::client
