#pragma once
// The message bus: every actor's ends of the one broadcast channel of bus messages.
//
// Messages travel as shared immutable values, so a broadcast to many receivers copies a
// pointer, not the message. An idle actor sleeps in `BusReceiver::wait` (or polls the
// receiver's wake descriptor next to its sockets) and wakes as soon as a message arrives,
// its flag is set or the channel closes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/runtime/bus/actor_reports.hpp"
#include "app/src/runtime/bus/broadcast.hpp"
#include "app/src/runtime/bus/shutdown_flag.hpp"
#include "model/src/message.hpp"

namespace wrenfold::bus {

using MessagePtr = std::shared_ptr<const message::WrenfoldMessage>;
using ChannelSender = BroadcastSender<MessagePtr>;
using ChannelReceiver = BroadcastReceiver<MessagePtr>;

inline constexpr std::size_t kBusCapacity = 1024;

// The kind of a message: one bit for each alternative of its event.
KindMask kind_of(const MessagePtr& message);

// The kinds of the given events, for a receiver that wakes only for them.
template <class... Events>
constexpr KindMask kinds() {
    using Event = message::WrenfoldEvent;
    constexpr auto bit = []<class E>(std::type_identity<E>) {
        return []<std::size_t... I>(std::index_sequence<I...>) {
            KindMask mask = 0;
            ((mask |= std::is_same_v<E, std::variant_alternative_t<I, Event>> ? KindMask{1} << I : 0), ...);
            return mask;
        }(std::make_index_sequence<std::variant_size_v<Event>>{});
    };
    static_assert(((bit(std::type_identity<Events>{}) != 0) && ...), "not a bus event");
    return (bit(std::type_identity<Events>{}) | ...);
}

// A new bus channel with its first sending and receiving ends.
std::pair<ChannelSender, ChannelReceiver> make_channel(std::size_t capacity = kBusCapacity);

// The result of one poll.
struct BusPoll {
    struct Message {
        MessagePtr message;
    };
    struct Empty {};
    struct Shutdown {};  // the flag is set, or the channel is closed and drained

    std::variant<Message, Empty, Shutdown> result;

    // The received message, or null when this is not a Message.
    const message::WrenfoldMessage* message() const {
        const auto* m = std::get_if<Message>(&result);
        return m ? m->message.get() : nullptr;
    }
    bool is_empty() const { return std::holds_alternative<Empty>(result); }
    bool is_shutdown() const { return std::holds_alternative<Shutdown>(result); }
};

class BusReceiver;

// An actor's sending end: stamps the actor's id on every message it sends, and records the
// actor's reports (status, telemetry, club, player) in `reports` when it has one.
class BusSender {
public:
    BusSender(std::string actor_id, ChannelSender channel, SharedShutdownFlag flag,
              std::shared_ptr<ActorReports> reports = nullptr);

    // Replaces the message's `actor` with this sender's id and broadcasts it; with nobody
    // subscribed the message is dropped without a report.
    void send(message::WrenfoldMessage message) const;
    // Sends the messages in order as one burst: receivers wake once for all of them.
    void send_all(std::vector<message::WrenfoldMessage> messages) const;

    // A receiver that reads from the next message sent and shares this sender's flag. Asleep,
    // it wakes for the kinds in `wakes_for` (and its flag); it reads the others when it wakes.
    BusReceiver subscribe(KindMask wakes_for = kAllKinds) const;

    const std::string& actor_id() const noexcept { return actor_id_; }
    const ChannelSender& channel() const noexcept { return channel_; }
    const SharedShutdownFlag& shutdown_flag() const noexcept { return flag_; }
    const std::shared_ptr<ActorReports>& reports() const noexcept { return reports_; }

private:
    std::string actor_id_;
    ChannelSender channel_;
    SharedShutdownFlag flag_;
    std::shared_ptr<ActorReports> reports_;
};

// An actor's receiving end, used by one thread at a time.
class BusReceiver {
public:
    BusReceiver(ChannelReceiver channel, SharedShutdownFlag flag);

    // Never waits. Shutdown when the flag is set (checked first, so waiting messages are not
    // delivered), the next message, Empty when none is waiting, or Shutdown once the channel
    // is closed and drained. A lag is logged and skipped over.
    BusPoll poll();
    // The next message still waiting whatever the flag says, Empty once none is left: for an
    // actor stopped after the others, which reads what they sent as they ended.
    BusPoll poll_rest();

    bool is_shutdown() const noexcept { return flag_->is_set(); }

    // Blocks until a poll would not be Empty (a message or lag is waiting, the flag is set,
    // or the channel is closed) or the timeout passes; false on timeout.
    bool wait(std::chrono::nanoseconds timeout);

    // Becomes readable when, after a poll returned Empty, a message is sent, the flag is set
    // or the channel closes; the next Empty poll clears it. To wait on the bus and a socket at
    // once: poll until Empty, then poll(2) both descriptors. The descriptor stays owned by the
    // receiver (a reactor that takes ownership of descriptors needs a dup of it).
    int wake_fd() const noexcept { return channel_.wake_fd(); }

    // Messages this receiver has lost to lag so far.
    std::uint64_t dropped() const noexcept { return dropped_; }

    // Its place on the bus, for an actor that takes over from this one: read from there, the
    // successor misses nothing and sees nothing twice. The receiver is spent afterwards.
    ChannelReceiver release_place() &&;
    // Reads on from `place` (a predecessor's, on the same channel) instead of its own, under
    // this receiver's flag.
    void resume_at(ChannelReceiver place);

private:
    // The next message, Empty or Shutdown (closed), skipping over lag.
    BusPoll receive();

    ChannelReceiver channel_;
    SharedShutdownFlag flag_;
    std::uint64_t dropped_ = 0;
};

}  // namespace wrenfold::bus
