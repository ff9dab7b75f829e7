#pragma once
// The session's client for one Mevo connection: a queue of operations run one at a time
// through the sequencers, the device's latest statuses, keepalives while armed, and what the
// device sends turned into events. It owns no socket: bytes come from the link its owner hands
// in, and the time from the owner. poll() never waits for input and returns at most one
// event; between polls the owner sleeps on wake_fd() until next_deadline().

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "kestrum/src/conn.hpp"
#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/src/seq/arm.hpp"
#include "kestrum/src/seq/configure.hpp"
#include "kestrum/src/seq/handshake.hpp"
#include "kestrum/src/seq/keepalive.hpp"
#include "kestrum/src/seq/shot.hpp"
#include "kestrum/src/settings.hpp"
#include "kestrum/src/timers.hpp"

namespace kestrum {

struct HandshakeOutcome {
    seq::DspSync dsp;
    seq::AvrSync avr;
    seq::PiSync pi;
    std::string debug() const;
};

// The cached statuses when a keepalive round completes.
struct StatusSnapshot {
    std::optional<protocol::DspStatus> dsp;
    std::optional<protocol::AvrStatus> avr;
    std::optional<protocol::PiStatus> pi;
    std::string debug() const;
};

struct QueuedOp {
    struct Handshake {};
    struct Reconfigure {
        AvrSettings settings;
    };
    struct CameraConfig {
        protocol::CamConfig config;
    };
    struct Arm {};
    struct Keepalive {};
    using Body = std::variant<Handshake, Reconfigure, CameraConfig, Arm, Keepalive>;
    Body body;

    template <class T>
        requires std::is_constructible_v<Body, T&&>
    QueuedOp(T&& v) : body(std::forward<T>(v)) {}
};

struct BinaryEvent {
    struct Handshake {
        HandshakeOutcome outcome;
    };
    struct Disarmed {};
    struct Configured {};
    struct Armed {};
    struct Trigger {};
    struct ShotDatum {
        seq::ShotDatum datum;
    };
    struct ShotComplete {
        seq::ShotData data;
    };
    // Nothing of a shot came by its results' time and the device is armed again. The shot's
    // results are still taken, once, should they come before its operation bound (its
    // ShotComplete follows them); when they do not, a shot whose trigger was reported is
    // complete without them at that bound, and one without its trigger ends without a word.
    struct Rearmed {};
    struct Keepalive {
        StatusSnapshot snapshot;
    };
    struct Message {
        Envelope envelope;
    };
    using Body = std::variant<Handshake, Disarmed, Configured, Armed, Trigger, ShotDatum, ShotComplete, Rearmed,
                              Keepalive, Message>;
    Body body;

    template <class T>
        requires std::is_constructible_v<Body, T&&>
    BinaryEvent(T&& v) : body(std::forward<T>(v)) {}

    // "Handshake", "Disarmed", ... "Message".
    std::string_view kind_name() const;
    // The kind name, then the carried value's debug form in parentheses.
    std::string debug() const;
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&body);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(body);
    }
};

class BinaryClient {
public:
    using Clock = seq::Clock;
    using PollResult = tl::expected<std::optional<BinaryEvent>, ConnError>;

    // Over a link whose reads never wait; `now` starts the keepalive count.
    BinaryClient(std::unique_ptr<orvane::io::Transport> link, Timers timers, Clock::time_point now);

    void enqueue(QueuedOp op) { queue_.push_back(std::move(op)); }
    PollResult poll(Clock::time_point now);

    void set_keepalive_interval(Clock::duration d) { keepalive_interval_ = d; }
    bool armed() const { return armed_; }
    bool trigger_pending() const { return trigger_pending_; }
    // A shot the device began is being read: its "PROCESSED" came and its results are awaited or
    // coming. Not once the device said the shot is over ("IDLE", or the drain after its flight)
    // nor once it was re-armed for want of them: results that come after that are still taken,
    // and the shot is under way again as they come.
    bool shot_under_way() const {
        const auto* shot = std::get_if<seq::ShotSequencer>(&active_);
        return shot && shot->step() == 0;
    }
    // The results of a shot begun with "PROCESSED" have not come and may still come (also while
    // the device is re-armed for want of them, and after, until the shot's bound): a session
    // that ends now cannot take them.
    bool results_owed(Clock::time_point now) const {
        if (owed_) return now < owed_->until;
        const auto* shot = std::get_if<seq::ShotSequencer>(&active_);
        return shot && !shot->collected();
    }
    const std::optional<HandshakeOutcome>& handshake() const { return handshake_; }
    BinaryConnection& connection() { return conn_; }

    // For waiting between polls: the link's descriptor, whether frames are already waiting,
    // and the earliest instant at which poll() has work to do (the last poll's instant when
    // that work is due at once).
    int wake_fd() const { return conn_.wake_fd(); }
    bool has_buffered_frames() const { return !conn_.pending.empty(); }
    std::optional<Clock::time_point> next_deadline() const;

    // A "BALL TRIGGER" or "PROCESSED" that an operation had no use for, for the trace: called with
    // the marker and the running operation's name when the text comes (for a trigger the
    // client holds, below, once it can no longer take it).
    std::function<void(std::string_view marker, std::string_view operation)> on_swallowed_shot_text;
    // A shot the device began that the client could not take, once per shot, with the name of
    // the operation that was running when it began.
    //
    // The device's shot comes first. Its "PROCESSED" during a disarm, a configuration or an arm
    // starts the shot at once: the operation gives way and runs again, from the front of the
    // queue, once the shot is whole; so does a trigger before the device has answered a disarm
    // (the device took the swing armed, and answers no command while it is busy with a shot).
    // A "PROCESSED" once something of another shot has come begins the next shot, the other
    // being complete with what came. Only the handshake swallows a "PROCESSED": that shot is
    // told at once (as its trigger's, when one came before it).
    //
    // A trigger during an operation is taken with its "PROCESSED", whenever that comes; the
    // trigger is told only when its shot is over without it: another trigger came first, or
    // `Timers::arrival` passed, or the session ends. A trigger during the handshake, or during
    // an arm once the device has confirmed it is armed, is held: neither commands the device,
    // which goes on with the shot. When that operation ends first, the next poll reports the
    // trigger and the shot is taken as any other, the operations queued meanwhile waiting
    // until it is whole.
    //
    // A "PROCESSED" while idle starts a shot whether or not its trigger came. When nothing of
    // that shot comes within the results' time the device is re-armed (Rearmed), and the shot's
    // results are still taken, once, until its operation bound; a trigger or "PROCESSED" before
    // that starts the next shot instead.
    std::function<void(std::string_view operation)> on_untaken_shot;
    // The session ends: a trigger the client has not taken cannot be taken any more.
    void drop_untaken_trigger();
    // The session ends: from now on polls start no operation, keep no deadline and send
    // nothing; they hand out what the link already holds.
    void finish() { finishing_ = true; }
    // The last poll found the link empty and no frame waits: only new bytes can bring more.
    bool exhausted() const { return link_empty_ && conn_.pending.empty() && !trigger_due_; }

private:
    struct HandshakeOp {
        std::optional<seq::DspSync> dsp;
        std::optional<seq::AvrSync> avr;
        std::variant<seq::DspSequencer, seq::AvrSequencer, seq::PiSequencer> phase;
    };
    using Active = std::variant<std::monostate, HandshakeOp, seq::DisarmSequencer, seq::AvrConfigSequencer,
                                seq::CameraConfigSequencer, seq::ArmSequencer, seq::ShotSequencer,
                                seq::KeepaliveSequencer>;

    tl::expected<void, ConnError> send_actions(const seq::Actions& actions);
    tl::expected<void, ConnError> start_op(QueuedOp op, Clock::time_point now);
    PollResult advance_phase();
    PollResult finish_op(Clock::time_point now);
    PollResult dispatch(Envelope env, Clock::time_point now);
    PollResult dispatch_shot(Envelope env, Clock::time_point now);
    PollResult handle_idle(Envelope env, Clock::time_point now);
    // The running shot's sequencer fed one envelope.
    PollResult feed_shot(const Envelope& env, Clock::time_point now);
    // A shot begins at its "PROCESSED": acknowledged, collected as the running operation.
    tl::expected<void, ConnError> start_shot(Clock::time_point now);
    // The running shot is complete with what came, and the one whose "PROCESSED" came is next.
    PollResult next_shot(Clock::time_point now);
    tl::expected<std::optional<Bytes>, ConnError> next_frame();
    bool active_is_keepalive() const { return std::holds_alternative<seq::KeepaliveSequencer>(active_); }
    bool active_is_shot() const { return std::holds_alternative<seq::ShotSequencer>(active_); }
    bool idle() const { return std::holds_alternative<std::monostate>(active_); }
    // The running operation is given up without an event.
    void drop_active();
    // The running operation gives way to a shot: it runs again once the shot is whole.
    void give_way();
    std::string_view operation_name() const;
    // A shot text the running operation has no use for.
    void swallow(const protocol::Message& m, Clock::time_point now);
    // A trigger the client did not take, whose shot cannot be taken any more: told once.
    void tell_trigger();
    // A "PROCESSED" started the shot of a trigger the client did not take: true when it is to
    // be reported (it was not told).
    bool take_swallowed_trigger();
    // The operation that held a trigger has ended: the trigger is reported at the next poll.
    void take_held_trigger();

    std::optional<protocol::AvrStatus> last_avr_status_;
    std::optional<protocol::PiStatus> last_pi_status_;
    std::optional<protocol::DspStatus> last_dsp_status_;
    BinaryConnection conn_;
    std::optional<HandshakeOutcome> handshake_;
    std::deque<QueuedOp> queue_;
    Active active_;
    Timers timers_;
    Clock::time_point last_keepalive_;
    Clock::time_point last_poll_;
    Clock::duration keepalive_interval_;
    std::optional<Clock::time_point> op_deadline_;
    std::optional<Clock::time_point> trigger_time_;
    bool keepalive_enabled_ = false;
    bool keepalive_pending_ = false;
    bool armed_ = false;
    bool trigger_pending_ = false;
    // A trigger an operation swallowed, until its "PROCESSED" or the next trigger.
    struct SwallowedTrigger {
        Clock::time_point at;
        std::string_view operation;
        bool held = false;  // reported when the operation ends
        bool told = false;  // named as a shot that could not be taken
    };
    std::optional<SwallowedTrigger> swallowed_;
    // A shot whose results were awaited in vain and may still come, until `until`.
    struct Owed {
        Clock::time_point until;
        bool triggered = false;  // its trigger was reported
    };
    std::optional<Owed> owed_;
    // The running disarm's, configuration's or arm's operation as it was queued, to run again
    // after a shot it gives way to (a disarm's reconfiguration waits at the front of the queue).
    std::optional<QueuedOp> running_;
    bool trigger_due_ = false;  // a trigger not taken at once is: reported at the next poll
    bool holding_ = false;      // queued operations wait until the shot under way is whole
    bool finishing_ = false;
    bool link_empty_ = false;  // the last read found nothing
    std::array<std::uint8_t, 4096> read_buf_{};
    std::vector<Bytes> split_;
};

}  // namespace kestrum
