#include "kestrum/src/client.hpp"

#include <stdexcept>

#include "kestrum/src/debug.hpp"

namespace kestrum {

using namespace protocol;

namespace {

constexpr std::string_view kEventNames[] = {"Handshake",    "Disarmed", "Configured", "Armed",  "Trigger", "ShotDatum",
                                            "ShotComplete", "Rearmed",  "Keepalive",  "Message"};
static_assert(std::size(kEventNames) == std::variant_size_v<BinaryEvent::Body>);

// An invariant a correct client cannot break.
[[noreturn]] void fatal(const char* message) { throw std::logic_error(message); }

bool is_trigger(const Message& m) {
    const auto* t = m.get_if<ShotText>();
    return t && t->is_trigger();
}

bool is_processed(const Message& m) {
    const auto* t = m.get_if<ShotText>();
    return t && t->is_processed();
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
    if (swallowed_ && !swallowed_->held && !swallowed_->told) consider(swallowed_->at + timers_.arrival);
    if (owed_) consider(owed_->until);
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
    // A trigger the client did not take, whose shot has had its time to begin and did not.
    if (!finishing_ && swallowed_ && !swallowed_->held && !swallowed_->told &&
        now >= swallowed_->at + timers_.arrival) {
        tell_trigger();
    }
    // A shot whose results were awaited until its operation bound, in vain: complete without
    // them, when its trigger began it on the owner's side.
    if (!finishing_ && owed_ && now >= owed_->until) {
        const bool triggered = owed_->triggered;
        owed_.reset();
        if (triggered) return BinaryEvent(BinaryEvent::ShotComplete{seq::ShotData{}});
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
    if (active_is_shot()) return dispatch_shot(std::move(env), now);
    if (idle()) return handle_idle(std::move(env), now);

    // Disarm, AVR or camera configuration, arm. The device's shot comes first: a "PROCESSED",
    // the results of a shot still awaited, or a trigger before the device has answered the
    // disarm (the device, armed as it was, took the swing, and one busy with a shot answers no
    // command). The operation gives way and runs again once the shot is whole.
    const auto* disarm = std::get_if<seq::DisarmSequencer>(&active_);
    const bool awaited = owed_ && seq::ShotSequencer::collects(m);
    if (is_processed(m) || awaited || (disarm && !disarm->answered() && is_trigger(m))) {
        give_way();
        return handle_idle(std::move(env), now);
    }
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

BinaryClient::PollResult BinaryClient::dispatch_shot(Envelope env, Clock::time_point now) {
    const auto& shot = std::get<seq::ShotSequencer>(active_);
    const Message& m = env.message;
    if (is_trigger(m) || is_processed(m)) {
        // A "PROCESSED" of which nothing has come was no shot: the next trigger or "PROCESSED"
        // starts one as when idle.
        if (!shot.collected()) {
            drop_active();
            return handle_idle(std::move(env), now);
        }
        // Once something of this shot has come, a trigger is the next swing's, taken with its
        // "PROCESSED"; and a "PROCESSED" begins the next shot.
        if (is_trigger(m)) {
            swallow(m, now);
            return std::nullopt;
        }
        return next_shot(now);
    }
    return feed_shot(env, now);
}

BinaryClient::PollResult BinaryClient::feed_shot(const Envelope& env, Clock::time_point now) {
    auto& shot = std::get<seq::ShotSequencer>(active_);
    if (auto r = send_actions(shot.feed(env, now)); !r) return tl::unexpected(r.error());
    if (shot.is_complete()) return finish_op(now);
    if (auto datum = shot.take_latest_result()) return BinaryEvent(BinaryEvent::ShotDatum{std::move(*datum)});
    return std::nullopt;
}

tl::expected<void, ConnError> BinaryClient::start_shot(Clock::time_point now) {
    owed_.reset();  // a new shot's results follow: an earlier one's no longer come
    trigger_time_.reset();
    auto started = seq::ShotSequencer::start(timers_.drain, now + timers_.results);
    if (auto r = send_actions(started.actions); !r) return r;
    keepalive_pending_ = false;
    active_ = std::move(started.sequencer);  // a running keepalive gives way
    op_deadline_ = now + timers_.operation;
    return {};
}

BinaryClient::PollResult BinaryClient::next_shot(Clock::time_point now) {
    // The device is on to the next shot: this one's end (the answer to its result request, the
    // re-arm) no longer comes, and the next one's re-arms the device.
    auto done = std::get<seq::ShotSequencer>(std::exchange(active_, std::monostate{}));
    op_deadline_.reset();
    BinaryEvent event(BinaryEvent::ShotComplete{std::move(done).take_data()});
    if (auto r = start_shot(now); !r) return tl::unexpected(r.error());
    if (take_swallowed_trigger()) trigger_due_ = true;  // before the next shot's results
    return event;
}

void BinaryClient::swallow(const Message& m, Clock::time_point now) {
    const auto* text = m.get_if<ShotText>();
    if (!text) return;
    const std::string_view operation = operation_name();
    if (text->is_trigger()) {
        tell_trigger();  // an earlier one that no "PROCESSED" followed: that shot is over
        // Neither the handshake nor the rest of an arm the device confirmed commands it: the
        // device goes on with the shot, which is taken once the operation ends.
        const auto* arm = std::get_if<seq::ArmSequencer>(&active_);
        const bool hold = std::holds_alternative<HandshakeOp>(active_) || (arm && arm->armed_confirmed());
        swallowed_ = SwallowedTrigger{now, operation, hold};
        if (!hold && on_swallowed_shot_text) on_swallowed_shot_text("BALL TRIGGER", operation);
        return;
    }
    if (!text->is_processed()) return;
    // Only the handshake swallows a "PROCESSED": its shot cannot be taken. After a swallowed
    // trigger it is that trigger's shot.
    if (swallowed_) {
        tell_trigger();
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
    running_.reset();
}

void BinaryClient::give_way() {
    if (running_) queue_.push_front(std::move(*running_));
    drop_active();
    holding_ = true;
}

void BinaryClient::tell_trigger() {
    if (!swallowed_ || swallowed_->told) return;
    swallowed_->told = true;
    if (swallowed_->held && on_swallowed_shot_text) on_swallowed_shot_text("BALL TRIGGER", swallowed_->operation);
    if (on_untaken_shot) on_untaken_shot(swallowed_->operation);
}

bool BinaryClient::take_swallowed_trigger() {
    const bool take = swallowed_ && !swallowed_->told;
    swallowed_.reset();
    if (!take) return false;
    trigger_pending_ = true;
    armed_ = false;
    return true;
}

void BinaryClient::drop_untaken_trigger() {
    tell_trigger();
    swallowed_.reset();
    trigger_due_ = false;
}

void BinaryClient::take_held_trigger() {
    if (!swallowed_ || !swallowed_->held || swallowed_->told) return;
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
            // A trigger not taken before it that no "PROCESSED" followed: that shot is over.
            tell_trigger();
            swallowed_.reset();
            owed_.reset();  // a new swing: an earlier shot's results no longer come
            trigger_pending_ = true;
            trigger_time_ = now;
            armed_ = false;
            return BinaryEvent(BinaryEvent::Trigger{});
        }
        if (text->is_processed()) {
            if (auto r = start_shot(now); !r) return tl::unexpected(r.error());
            // The shot of a trigger the client did not take: reported now, before its results.
            if (take_swallowed_trigger()) return BinaryEvent(BinaryEvent::Trigger{});
            return std::nullopt;
        }
    }
    if (owed_ && seq::ShotSequencer::collects(m)) {
        // The results of a shot whose "PROCESSED" came long before, taken once; the shot ends
        // as any other, re-arming the device.
        owed_.reset();
        keepalive_pending_ = false;
        active_ = seq::ShotSequencer::resume(timers_.drain);  // a running keepalive gives way
        op_deadline_ = now + timers_.operation;
        return feed_shot(env, now);
    }
    return BinaryEvent(BinaryEvent::Message{std::move(env)});
}

tl::expected<void, ConnError> BinaryClient::start_op(QueuedOp op, Clock::time_point now) {
    op_deadline_ = now + (std::holds_alternative<QueuedOp::Keepalive>(op.body) ? timers_.keepalive_timeout
                                                                               : timers_.operation);
    running_.reset();
    const bool again = std::holds_alternative<QueuedOp::CameraConfig>(op.body) ||
                       std::holds_alternative<QueuedOp::Arm>(op.body) ||
                       (std::holds_alternative<QueuedOp::Reconfigure>(op.body) && !armed_);
    std::optional<QueuedOp> queued = again ? std::optional<QueuedOp>(op) : std::nullopt;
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
    running_ = std::move(queued);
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
    const auto deadline = op_deadline_;
    op_deadline_.reset();
    running_.reset();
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
        if (shot->collected()) {
            event = BinaryEvent::ShotComplete{std::move(*shot).take_data()};
        } else {
            // Re-armed for want of results: the device is armed and takes the next swing, and
            // the shot's results are taken should they come within its operation bound.
            owed_ = Owed{deadline.value_or(now + timers_.operation), trigger_pending_};
            event = BinaryEvent::Rearmed{};
        }
        armed_ = true;
        trigger_pending_ = holding_ = false;
        trigger_time_.reset();
        last_keepalive_ = now;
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
