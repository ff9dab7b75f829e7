/*
 * Joins an actor's id, its shutdown flag and the broadcast channel into one sending and one
 * receiving end. A sender stamps each message, freezes it in a shared pointer, and passes it
 * through the actor reports or straight to the channel. A receiver turns the channel's results
 * into a BusPoll, in which the flag outranks waiting messages except in poll_rest.
 */
#include "app/src/runtime/bus.hpp"

#include "app/src/runtime/actors/line_limiter.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::bus {

// The event at variant index 2 gives mask 4, matching the bits built by kinds(); a null message
// counts as every kind.
KindMask kind_of(const MessagePtr& message) { return message ? KindMask{1} << message->event.index() : kAllKinds; }

std::pair<ChannelSender, ChannelReceiver> make_channel(std::size_t capacity) {
    return broadcast<MessagePtr>(capacity, &kind_of);
}

BusSender::BusSender(std::string actor_id, ChannelSender channel, SharedShutdownFlag flag,
                     std::shared_ptr<ActorReports> reports)
    : actor_id_(std::move(actor_id)),
      channel_(std::move(channel)),
      flag_(std::move(flag)),
      reports_(std::move(reports)) {}

void BusSender::send(message::WrenfoldMessage message) const {
    message.actor = actor_id_;
    // Must be decided before the message is moved into the shared pointer below.
    const bool report = reports_ && is_report(message.event);
    auto shared = std::make_shared<const message::WrenfoldMessage>(std::move(message));
    if (report) reports_->publish(actor_id_, *flag_, channel_, std::move(shared));
    else channel_.send(std::move(shared));
}

void BusSender::send_all(std::vector<message::WrenfoldMessage> messages) const {
    std::vector<MessagePtr> shared;
    shared.reserve(messages.size());
    for (auto& m : messages) {
        m.actor = actor_id_;
        shared.push_back(std::make_shared<const message::WrenfoldMessage>(std::move(m)));
    }
    // Unlike send, the burst is not sorted here: with reports present, the whole of it goes to
    // publish_all in order.
    if (reports_) reports_->publish_all(actor_id_, *flag_, channel_, std::move(shared));
    else channel_.send_all(std::move(shared));
}

BusReceiver BusSender::subscribe(KindMask wakes_for) const {
    return BusReceiver(channel_.subscribe(wakes_for), flag_);
}

BusReceiver::BusReceiver(ChannelReceiver channel, SharedShutdownFlag flag)
    : channel_(std::move(channel)), flag_(std::move(flag)) {
    // Ties the flag to this channel's wake signal, so that setting it wakes a receiver asleep on
    // the descriptor.
    flag_->attach(channel_.wake_signal());
}

BusPoll BusReceiver::poll() {
    if (flag_->is_set()) return {BusPoll::Shutdown{}};
    auto polled = receive();
    // The empty receive armed the wake descriptor; a flag set just before the arm found it
    // unarmed and must be delivered now.
    if (polled.is_empty() && flag_->is_set()) channel_.wake_signal()->notify();
    return polled;
}

BusPoll BusReceiver::poll_rest() {
    auto polled = receive();
    // receive never looks at the flag, so Shutdown here can only mean a closed channel with
    // nothing left to read.
    if (polled.is_shutdown()) return {BusPoll::Empty{}};
    return polled;
}

BusPoll BusReceiver::receive() {
    for (;;) {
        auto next = channel_.try_recv();
        if (auto* message = std::get_if<MessagePtr>(&next)) return {BusPoll::Message{std::move(*message)}};
        if (std::holds_alternative<RecvEmpty>(next)) return {BusPoll::Empty{}};
        if (std::holds_alternative<RecvClosed>(next)) return {BusPoll::Shutdown{}};
        const auto lost = std::get<RecvLagged>(next).count;
        // Lag is not returned but added up, and the loop tries again; drain compares dropped()
        // before and after a poll to tell its caller of the gap.
        dropped_ += lost;
        // A peer's flood can make every receiver fall behind, over and over.
        static actors::LineLimiter lag_lines;
        lag_lines.line(log::Level::Warn, "wrenfold::bus", "bus: lagged, dropped {} events", lost);
    }
}

// Only the channel moves out; the flag stays, since a successor reads under its own.
ChannelReceiver BusReceiver::release_place() && { return std::move(channel_); }

void BusReceiver::resume_at(ChannelReceiver place) {
    channel_ = std::move(place);
    // The new place brings its own wake signal, so the flag has to be attached again or setting it
    // would not wake this receiver.
    flag_->attach(channel_.wake_signal());
}

bool BusReceiver::wait(std::chrono::nanoseconds timeout) {
    return channel_.wait(timeout, [this] { return flag_->is_set(); });
}

}  // namespace wrenfold::bus
