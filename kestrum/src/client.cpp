#include "kestrum/src/client.hpp"

#include <stdexcept>

#include "kestrum/src/debug.hpp"

namespace kestrum {

using namespace protocol;

namespace {

constexpr std::string_view kEventNames[] = {"Handshake", "Disarmed",     "Configured", "Armed",  "Trigger",
                                            "ShotDatum", "ShotComplete", "Keepalive",  "Message"};
static_assert(std::size(kEventNames) == std::variant_size_v<BinaryEvent::Body>);

// An invariant a correct client cannot break.
[[noreturn]] void fatal(const char* message) { throw std::logic_error(message); }

// A "BALL TRIGGER" or a "PROCESSED": the device is in a shot.
bool starts_shot(const Message& m) {
    const auto* t = m.get_if<ShotText>();
    return t && (t->is_trigger() || t->is_processed());
}

}  // namespace

std::string HandshakeOutcome::debug() const {
    return debug::Struct("HandshakeOutcome").field("dsp", dsp).field("avr", avr).field("pi", pi).finish();
}

std::string StatusSnapshot::debug() const {
    return debug::Struct("StatusSnapshot").field("dsp", dsp).field("avr", avr).field("pi", pi).finish();
}

std::string_view BinaryEvent::kind_name() const { return kEventNames[body.index()]; }

std::string BinaryEvent::debug() const {
    const std::string_view name = kind_name();
    return std::visit(
        [&](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Handshake>) return debug::tuple(name, e.outcome.debug());
            else if constexpr (std::is_same_v<T, ShotDatum>) return debug::tuple(name, e.datum.debug());
            else if constexpr (std::is_same_v<T, ShotComplete>) return debug::tuple(name, e.data.debug());
            else if constexpr (std::is_same_v<T, Keepalive>) return debug::tuple(name, e.snapshot.debug());
            else if constexpr (std::is_same_v<T, Message>) return debug::tuple(name, e.envelope.debug());
            else return std::string(name);
        },
        body);
}

BinaryClient::BinaryClient(std::unique_ptr<orvane::io::Transport> link, Timers timers, Clock::time_point now)
    : conn_(std::move(link)),
      timers_(timers),
      last_keepalive_(now),
      last_poll_(now),
      keepalive_interval_(timers.keepalive_interval) {}

tl::expected<void, ConnError> BinaryClient::send_actions(const seq::Actions& actions) {
    if (finishing_) return {};
    for (const auto& a : actions) {
        if (auto r = conn_.send(a.command, a.dest); !r) return r;
    }
    return {};
}

std::optional<BinaryClient::Clock::time_point> BinaryClient::next_deadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](std::optional<Clock::time_point> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    consider(op_deadline_);
    if (const auto* h = std::get_if<HandshakeOp>(&active_)) {
        if (const auto* avr = std::get_if<seq::AvrSequencer>(&h->phase)) consider(avr->cal_deadline());
    }
    if (const auto* shot = std::get_if<seq::ShotSequencer>(&active_); shot && shot->step() == 0) {
        consider(shot->drain_deadline());
        consider(shot->results_deadline());
    }
    if (trigger_pending_ && trigger_time_ && !active_is_shot()) consider(*trigger_time_ + timers_.trigger);
    if (keepalive_enabled_ && !keepalive_pending_ && !trigger_pending_) consider(last_keepalive_ + keepalive_interval_);
    if ((idle() && !holding_ && !queue_.empty()) || !conn_.pending.empty() || trigger_due_) consider(last_poll_);
    return next;
}

BinaryClient::PollResult BinaryClient::poll(Clock::time_point now) {
    last_poll_ = now;

    // A trigger the operation that just ended held: its shot is taken now.
    if (std::exchange(trigger_due_, false)) {
        swallowed_.reset();
        return BinaryEvent(BinaryEvent::Trigger{});
    }
    // 1. The active operation's deadline; a late keepalive is simply dropped.
    if (!finishing_ && op_deadline_ && now >= *op_deadline_) {
        if (!active_is_keepalive()) return tl::unexpected(ConnError::timeout());
        drop_active();
        keepalive_pending_ = false;
        last_keepalive_ = now;
    }
    // 2. Start the next queued operation, unless a taken trigger's shot comes first.
    if (!finishing_ && idle() && !holding_ && !queue_.empty()) {
        QueuedOp op = std::move(queue_.front());
        queue_.pop_front();
        if (auto r = start_op(std::move(op), now); !r) return tl::unexpected(r.error());
    }
    // 3. and 4. Calibration and drain time-outs.
    if (auto* h = std::get_if<HandshakeOp>(&active_)) {
        if (auto* avr = std::get_if<seq::AvrSequencer>(&h->phase)) {
            if (auto r = send_actions(avr->check_cal_timeout(now)); !r) return tl::unexpected(r.error());
        }
    }
    if (auto* shot = std::get_if<seq::ShotSequencer>(&active_)) {
        if (auto r = send_actions(shot->check_drain_timeout(now)); !r) return tl::unexpected(r.error());
    }
    // 5. A ball trigger that no shot followed.
    if (!finishing_ && trigger_pending_ && !active_is_shot() && trigger_time_ && now - *trigger_time_ >= timers_.trigger) {
        return tl::unexpected(ConnError::timeout());
    }
    // 6. Keepalive scheduling.
    if (!finishing_ && keepalive_enabled_ && !keepalive_pending_ && !trigger_pending_ &&
        now - last_keepalive_ >= keepalive_interval_) {
        queue_.push_back(QueuedOp::Keepalive{});
        keepalive_pending_ = true;
    }
    // 7. and 8. Input, decoded.
    auto frame = next_frame();
    if (!frame) return tl::unexpected(frame.error());
    if (!*frame) return std::nullopt;
    auto env = decode_wire(**frame);
    if (!env) return tl::unexpected(ConnError::from_wire(std::move(env.error())));
    if (conn_.on_recv) conn_.on_recv(*env);

    // 9. Status cache: only from the processor that owns the status.
    const Message& m = env->message;
    if (const auto* s = m.get_if<AvrStatus>(); s && env->src == BusAddr::Avr) last_avr_status_ = *s;
    if (const auto* s = m.get_if<DspStatus>(); s && env->src == BusAddr::Dsp) last_dsp_status_ = *s;
    if (const auto* s = m.get_if<PiStatus>(); s && env->src == BusAddr::Pi) last_pi_status_ = *s;

    // 10. Dispatch.
    return dispatch(std::move(*env), now);
}

tl::expected<std::optional<Bytes>, ConnError> BinaryClient::next_frame() {
    if (!conn_.pending.empty()) {
        Bytes f = std::move(conn_.pending.front());
        conn_.pending.pop_front();
        return f;
    }
    for (;;) {
        const auto n = conn_.read_some(read_buf_);
        link_empty_ = !n || !*n;
        if (!n) return tl::unexpected(n.error());
        if (!*n) return std::optional<Bytes>();
        split_.clear();
        conn_.splitter.feed_into(ByteView(read_buf_.data(), **n), split_);
        if (split_.empty()) continue;
        for (std::size_t i = 1; i < split_.size(); ++i) conn_.pending.push_back(std::move(split_[i]));
        return std::move(split_.front());
    }
}

BinaryClient::PollResult BinaryClient::dispatch(Envelope env, Clock::time_point now) {
    const Message& m = env.message;
    if (auto* k = std::get_if<seq::KeepaliveSequencer>(&active_)) {
        if (m.is<AvrStatus>() && env.src == BusAddr::Avr) k->got_avr = true;
        else if (m.is<DspStatus>() && env.src == BusAddr::Dsp) k->got_dsp = true;
        else if (m.is<PiStatus>() && env.src == BusAddr::Pi) k->got_pi = true;
        else return handle_idle(std::move(env), now);
        if (k->is_complete()) return finish_op(now);
        return std::nullopt;
    }
    if (auto* h = std::get_if<HandshakeOp>(&active_)) {
        swallow(m, now);
        seq::Actions actions;
        bool complete = false;
        std::visit(
            [&](auto& s) {
                actions = s.feed(env, now);
                complete = s.is_complete();
            },
            h->phase);
        if (auto r = send_actions(actions); !r) return tl::unexpected(r.error());
        return complete ? advance_phase() : PollResult(std::nullopt);
    }
    if (auto* shot = std::get_if<seq::ShotSequencer>(&active_)) {
        // A "PROCESSED" of which nothing has come was no shot: the next trigger or "PROCESSED"
        // starts one as when idle.
        if (!shot->collected() && starts_shot(m)) {
            drop_active();
            return handle_idle(std::move(env), now);
        }
        // A trigger or result of another shot while this one drains is not acted on.
        swallow(m, now);
        if (auto r = send_actions(shot->feed(env, now)); !r) return tl::unexpected(r.error());
        if (shot->is_complete()) return finish_op(now);
        if (auto datum = shot->take_latest_result()) return BinaryEvent(BinaryEvent::ShotDatum{std::move(*datum)});
        return std::nullopt;
    }
    if (idle()) return handle_idle(std::move(env), now);

    // A shot begun before the device has answered the disarm: the device, armed as it was, took
    // the swing, and one busy with a shot answers no command. The shot is taken as any other,
    // and the reconfiguration, back at the front of the queue, waits until it is whole.
    if (const auto* d = std::get_if<seq::DisarmSequencer>(&active_); d && !d->answered() && starts_shot(m)) {
        drop_active();
        holding_ = true;
        return handle_idle(std::move(env), now);
    }
    // Disarm, AVR or camera configuration, arm.
    swallow(m, now);
    seq::Actions actions;
    bool complete = false;
    std::visit(
        [&](auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, seq::DisarmSequencer> || std::is_same_v<T, seq::AvrConfigSequencer> ||
                          std::is_same_v<T, seq::CameraConfigSequencer> || std::is_same_v<T, seq::ArmSequencer>) {
                actions = s.feed(env, now);
                complete = s.is_complete();
            }
        },
        active_);
    if (auto r = send_actions(actions); !r) return tl::unexpected(r.error());
    return complete ? finish_op(now) : PollResult(std::nullopt);
}

std::string_view BinaryClient::operation_name() const {
    return std::visit(
        [](const auto& s) -> std::string_view {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, HandshakeOp>) return "handshake";
            else if constexpr (std::is_same_v<T, seq::DisarmSequencer>) return "disarm";
            else if constexpr (std::is_same_v<T, seq::AvrConfigSequencer>) return "configuration";
            else if constexpr (std::is_same_v<T, seq::CameraConfigSequencer>) return "camera configuration";
            else if constexpr (std::is_same_v<T, seq::ArmSequencer>) return "arm";
            else if constexpr (std::is_same_v<T, seq::ShotSequencer>) return "shot";
            else return "operation";
        },
        active_);
}

void BinaryClient::swallow(const Message& m, Clock::time_point now) {
    const auto* text = m.get_if<ShotText>();
    if (!text) return;
    const std::string_view operation = operation_name();
    if (text->is_trigger()) {
        // A trigger after a swallowed one that had no "PROCESSED": that shot is over.
        if (swallowed_ && swallowed_->held) lose_trigger();
        // Neither the handshake nor the rest of an arm the device confirmed commands it: the
        // device goes on with the shot, which is taken once the operation ends.
        const auto* arm = std::get_if<seq::ArmSequencer>(&active_);
        const bool hold = std::holds_alternative<HandshakeOp>(active_) || (arm && arm->armed_confirmed());
        swallowed_ = SwallowedTrigger{now, operation, true};
        if (!hold) lose_trigger();
        return;
    }
    if (!text->is_processed()) return;
    if (swallowed_) {
        // The swallowed trigger's shot: its results go to the running operation.
        if (swallowed_->held) lose_trigger();
        swallowed_.reset();
        if (on_swallowed_shot_text) on_swallowed_shot_text("PROCESSED", operation);
        return;
    }
    if (on_swallowed_shot_text) on_swallowed_shot_text("PROCESSED", operation);
    // A trigger reported before it: that shot is under way, and its time-out ends it. Else
    // a shot whose trigger the client never saw.
    if (!trigger_time_ && on_untaken_shot) on_untaken_shot(operation);
}

void BinaryClient::drop_active() {
    active_ = std::monostate{};
    op_deadline_.reset();
}

void BinaryClient::lose_trigger() {
    swallowed_->held = false;
    if (on_swallowed_shot_text) on_swallowed_shot_text("BALL TRIGGER", swallowed_->operation);
    if (on_untaken_shot) on_untaken_shot(swallowed_->operation);
}

void BinaryClient::drop_held_trigger() {
    if (swallowed_ && swallowed_->held) lose_trigger();
    trigger_due_ = false;
}

void BinaryClient::take_held_trigger() {
    if (!swallowed_ || !swallowed_->held) return;
    trigger_pending_ = true;
    trigger_time_ = swallowed_->at;  // the device's time for the shot runs from its trigger
    armed_ = false;
    trigger_due_ = holding_ = true;
}

BinaryClient::PollResult BinaryClient::handle_idle(Envelope env, Clock::time_point now) {
    const Message& m = env.message;
    if (const auto* v1 = m.get_if<FlightResultV1>(); v1 && trigger_pending_) {
        return BinaryEvent(BinaryEvent::ShotDatum{seq::ShotDatum{*v1}});
    }
    if (const auto* text = m.get_if<ShotText>()) {
        if (text->is_trigger()) {
            swallowed_.reset();  // a shot an operation swallowed is over, and told
            trigger_pending_ = true;
            trigger_time_ = now;
            armed_ = false;
            return BinaryEvent(BinaryEvent::Trigger{});
        }
        if (text->is_processed()) {
            swallowed_.reset();  // the swallowed trigger's, told
            trigger_time_.reset();
            auto started = seq::ShotSequencer::start(timers_.drain, now + timers_.results);
            if (auto r = send_actions(started.actions); !r) return tl::unexpected(r.error());
            keepalive_pending_ = false;
            active_ = std::move(started.sequencer);  // a running keepalive gives way
            op_deadline_ = now + timers_.operation;
            return std::nullopt;
        }
    }
    return BinaryEvent(BinaryEvent::Message{std::move(env)});
}

tl::expected<void, ConnError> BinaryClient::start_op(QueuedOp op, Clock::time_point now) {
    op_deadline_ = now + (std::holds_alternative<QueuedOp::Keepalive>(op.body) ? timers_.keepalive_timeout
                                                                               : timers_.operation);
    seq::Actions first;
    Active next;
    if (std::holds_alternative<QueuedOp::Handshake>(op.body)) {
        auto s = seq::DspSequencer::start();
        first = std::move(s.actions);
        next = HandshakeOp{std::nullopt, std::nullopt, std::move(s.sequencer)};
    } else if (auto* re = std::get_if<QueuedOp::Reconfigure>(&op.body)) {
        if (armed_) {
            // Disarm first; the reconfiguration runs next, from the front of the queue.
            auto s = seq::DisarmSequencer::start();
            first = std::move(s.actions);
            next = std::move(s.sequencer);
            queue_.push_front(std::move(op));
        } else {
            auto s = seq::AvrConfigSequencer::start(std::move(re->settings));
            first = std::move(s.actions);
            next = std::move(s.sequencer);
        }
    } else if (auto* cam = std::get_if<QueuedOp::CameraConfig>(&op.body)) {
        auto s = seq::CameraConfigSequencer::start(Command(cam->config));
        first = std::move(s.actions);
        next = std::move(s.sequencer);
    } else if (std::holds_alternative<QueuedOp::Arm>(op.body)) {
        auto s = seq::ArmSequencer::start();
        first = std::move(s.actions);
        next = std::move(s.sequencer);
    } else {
        auto s = seq::KeepaliveSequencer::start();
        first = std::move(s.actions);
        next = std::move(s.sequencer);
    }
    if (auto r = send_actions(first); !r) {
        op_deadline_.reset();
        return r;
    }
    active_ = std::move(next);
    return {};
}

BinaryClient::PollResult BinaryClient::advance_phase() {
    auto* h = std::get_if<HandshakeOp>(&active_);
    if (!h) {
        if (idle()) fatal("advance_phase with no active op");
        fatal("internal error: entered unreachable code: advance_phase called on single-phase op");
    }
    if (auto* dsp = std::get_if<seq::DspSequencer>(&h->phase)) {
        h->dsp = std::move(*dsp).into_result();
        auto s = seq::AvrSequencer::start(timers_.calibration);
        h->phase = std::move(s.sequencer);
        if (auto r = send_actions(s.actions); !r) return tl::unexpected(r.error());
        return std::nullopt;
    }
    if (auto* avr = std::get_if<seq::AvrSequencer>(&h->phase)) {
        h->avr = std::move(*avr).into_result();
        auto s = seq::PiSequencer::start();
        h->phase = std::move(s.sequencer);
        if (auto r = send_actions(s.actions); !r) return tl::unexpected(r.error());
        return std::nullopt;
    }
    auto pi = std::move(std::get<seq::PiSequencer>(h->phase)).into_result();
    if (!h->dsp) fatal("DspSync missing after handshake");
    if (!h->avr) fatal("AvrSync missing after handshake");
    HandshakeOutcome outcome{std::move(*h->dsp), std::move(*h->avr), std::move(pi)};
    if (outcome.dsp.status.state() == 6) armed_ = true;  // the device was left armed
    handshake_ = outcome;
    active_ = std::monostate{};
    op_deadline_.reset();
    take_held_trigger();
    return BinaryEvent(BinaryEvent::Handshake{std::move(outcome)});
}

BinaryClient::PollResult BinaryClient::finish_op(Clock::time_point now) {
    if (idle()) fatal("finish_op with no active op");
    if (std::holds_alternative<HandshakeOp>(active_)) {
        fatal("internal error: entered unreachable code: finish_op called on multi-phase op");
    }
    Active done = std::exchange(active_, std::monostate{});
    op_deadline_.reset();
    std::optional<BinaryEvent> event;
    if (std::holds_alternative<seq::DisarmSequencer>(done)) {
        armed_ = keepalive_enabled_ = false;
        event = BinaryEvent::Disarmed{};
    } else if (std::holds_alternative<seq::AvrConfigSequencer>(done) ||
               std::holds_alternative<seq::CameraConfigSequencer>(done)) {
        event = BinaryEvent::Configured{};
    } else if (std::holds_alternative<seq::ArmSequencer>(done)) {
        armed_ = keepalive_enabled_ = true;
        last_keepalive_ = now;
        event = BinaryEvent::Armed{};
        take_held_trigger();
    } else if (auto* shot = std::get_if<seq::ShotSequencer>(&done)) {
        armed_ = true;
        trigger_pending_ = holding_ = false;
        trigger_time_.reset();
        last_keepalive_ = now;
        event = BinaryEvent::ShotComplete{std::move(*shot).take_data()};
    } else {
        keepalive_pending_ = false;
        last_keepalive_ = now;
        event = BinaryEvent::Keepalive{StatusSnapshot{last_dsp_status_, last_avr_status_, last_pi_status_}};
    }
    if (!queue_.empty() && !holding_) {
        QueuedOp op = std::move(queue_.front());
        queue_.pop_front();
        if (auto r = start_op(std::move(op), now); !r) return tl::unexpected(r.error());
    }
    return event;
}

}  // namespace kestrum
