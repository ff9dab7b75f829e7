#pragma once
// A bounded multi-producer, multi-consumer broadcast channel.
//
// Every receiver sees every value sent after it subscribed, in the one order in which the
// senders took the lock. The channel keeps the last `capacity` values; a receiver that falls
// further behind loses the oldest ones it had not read and is told how many. Sending never
// waits, and a value sent while nobody is subscribed is dropped. The channel closes when its
// last sender is released; receivers then read what is left and learn that it is closed.
//
// Values may have kinds (bits of a mask, given by the channel's kind function) and receivers
// an interest in some of them: a sleeping receiver is woken only by the kinds it wants, and
// reads the others, still in order, the next time it wakes. So that it never loses them, it is
// also woken once it falls half the capacity behind.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/runtime/bus/wake_signal.hpp"

namespace wrenfold::bus {

// Outcomes of a receive that did not yield a value.
struct RecvEmpty {};
struct RecvLagged {
    std::uint64_t count = 0;  // values this receiver lost
};
struct RecvClosed {};

template <class T>
using TryRecv = std::variant<T, RecvEmpty, RecvLagged, RecvClosed>;

// Kinds of values, one bit each.
using KindMask = std::uint64_t;
inline constexpr KindMask kAllKinds = ~KindMask{0};

namespace detail {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Guards one slot for the few instructions of a copy or a swap of its value.
class SlotLock {
public:
    void lock() noexcept {
        for (unsigned i = 1;; ++i) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            while (locked_.load(std::memory_order_relaxed)) {
                if (i++ % 128 == 0) std::this_thread::yield();  // the holder may have been preempted
                else cpu_relax();
            }
        }
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

template <class T>
struct Slot {
    SlotLock lock;
    std::uint64_t seq = UINT64_MAX;  // sequence number of the value held
    T value{};
};

// What senders know of one receiver, to decide whether to wake it.
struct Reader {
    explicit Reader(KindMask wanted) : interest(wanted) {}

    const KindMask interest;
    const std::shared_ptr<WakeSignal> signal = std::make_shared<WakeSignal>();
    std::atomic<std::uint64_t> next{0};  // its read position, stored by the receiver as it reads
};

// Readers take no channel-wide lock: they check the published tail and copy the value out of
// its slot under the slot's own lock. Senders write the slot, then publish the tail, under
// the channel's mutex, which also orders them among themselves.
template <class T>
struct BroadcastState {
    BroadcastState(std::size_t capacity, KindMask (*kind_of)(const T&)) : slots(capacity), kinds(kind_of) {}

    std::mutex mutex;  // senders, membership, and settling a race with a sender
    std::vector<Slot<T>> slots;  // the value with sequence number s sits in slots[s % capacity]
    std::atomic<std::uint64_t> tail{0};  // sequence number of the next value
    std::atomic<bool> closed{false};
    std::size_t senders = 0;
    std::size_t receivers = 0;
    KindMask (*const kinds)(const T&);  // null: every value is of every kind

    // Wake-ups may be system calls; they run under their own lock so that nothing queues
    // behind them. A reader joins this list before it takes a read position.
    std::mutex wake_mutex;
    std::vector<std::shared_ptr<Reader>> readers;

    KindMask kind_of(const T& value) const { return kinds ? kinds(value) : kAllKinds; }

    // Wakes the readers that want one of `sent`, and those that fell half the capacity behind.
    void wake(KindMask sent) {
        const std::uint64_t end = tail.load(std::memory_order_acquire);
        const std::uint64_t far_behind = slots.size() / 2;
        std::lock_guard lock(wake_mutex);
        for (const auto& reader : readers) {
            const std::uint64_t next = reader->next.load(std::memory_order_relaxed);
            if ((reader->interest & sent) != 0 || (next < end && end - next > far_behind)) reader->signal->notify();
        }
    }
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) { acquire(); }
    BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Puts the value on the channel for every current receiver. Returns false, and drops the
    // value, when nobody is subscribed.
    bool send(T value) const {
        [[maybe_unused]] T overwritten;  // destroyed after the locks are released
        const KindMask kinds = state_->kind_of(value);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receivers == 0) return false;
            const auto tail = state_->tail.load(std::memory_order_relaxed);
            auto& slot = state_->slots[tail % state_->slots.size()];
            {
                std::lock_guard slot_lock(slot.lock);
                overwritten = std::exchange(slot.value, std::move(value));
                slot.seq = tail;
            }
            state_->tail.store(tail + 1, std::memory_order_release);
        }
        state_->wake(kinds);
        return true;
    }

    // Puts the values on the channel in order, with one wake-up for every receiver. Returns
    // false, and drops them, when nobody is subscribed.
    bool send_all(std::vector<T> values) const {
        std::vector<T> overwritten;  // destroyed after the locks are released
        overwritten.reserve(values.size());
        KindMask kinds = 0;
        for (const auto& value : values) kinds |= state_->kind_of(value);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receivers == 0) return false;
            for (auto& value : values) {
                const auto tail = state_->tail.load(std::memory_order_relaxed);
                auto& slot = state_->slots[tail % state_->slots.size()];
                {
                    std::lock_guard slot_lock(slot.lock);
                    overwritten.push_back(std::exchange(slot.value, std::move(value)));
                    slot.seq = tail;
                }
                state_->tail.store(tail + 1, std::memory_order_release);
            }
        }
        state_->wake(kinds);
        return true;
    }

    // A receiver that reads from the next value sent; asleep, it wakes for the kinds in
    // `wakes_for`.
    BroadcastReceiver<T> subscribe(KindMask wakes_for = kAllKinds) const {
        return BroadcastReceiver<T>(state_, wakes_for);
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

private:
    template <class U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t capacity,
                                                                          KindMask (*kind_of)(const U&));

    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
        acquire();
    }

    void acquire() {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders > 0) return;
            state_->closed.store(true, std::memory_order_release);
        }
        state_->wake(kAllKinds);
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

// One reader of the channel, used by one thread at a time.
//
// Its wake descriptor becomes readable when, after a receive found nothing, a value is sent
// or the channel closes. So the way to sleep is: receive until empty, then wait on the
// descriptor (with `wait`, in poll(2) beside sockets, or through a reactor), then receive
// again. The descriptor stays owned by the receiver.
template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            reader_ = std::move(other.reader_);
            next_ = other.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    // Takes the next value for this receiver without waiting. After a lag report the
    // receiver continues with the oldest value still kept. Finding nothing arms the wake
    // descriptor.
    TryRecv<T> try_recv() {
        const std::uint64_t capacity = state_->slots.size();
        for (;;) {
            // The close is read first: once it is seen, every value sent is published.
            const bool closed = state_->closed.load(std::memory_order_acquire);
            const std::uint64_t tail = state_->tail.load(std::memory_order_acquire);
            if (next_ == tail) {
                if (closed) return RecvClosed{};
                if (!ready()) return RecvEmpty{};
                continue;
            }
            if (tail - next_ > capacity) return skip_to(tail - capacity);
            auto& slot = state_->slots[next_ % capacity];
            {
                std::lock_guard slot_lock(slot.lock);
                if (slot.seq == next_) {
                    advance_to(next_ + 1);
                    return TryRecv<T>(std::in_place_index<0>, slot.value);
                }
            }
            // A sender overwrote the value since the tail was read; under the senders' lock
            // the tail is settled.
            std::lock_guard lock(state_->mutex);
            return skip_to(state_->tail.load(std::memory_order_relaxed) - capacity);
        }
    }

    // True when a receive would find something (a value, a lag or the close); otherwise arms
    // the wake descriptor and returns false.
    bool ready() {
        if (pending()) return true;
        reader_->signal->arm();
        // A send published before the arm found the descriptor unarmed.
        return pending();
    }

    // Blocks until a receive would find something, `also_ready()` holds, or the timeout
    // passes; false on timeout. `also_ready` is for conditions signalled on this receiver's
    // descriptor by others (an actor's shutdown flag).
    template <class AlsoReady>
    bool wait(std::chrono::nanoseconds timeout, AlsoReady&& also_ready) {
        // Sleeps at once: a spin before sleeping cost more CPU than the wake-ups it saved.
        // Bursts are sent with send_all, one wake-up for all of them.
        const auto deadline = deadline_after(timeout);
        for (;;) {
            // Checked again after arming: a wake-up sent before the arm was not delivered.
            if (also_ready() || ready() || also_ready()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            reader_->signal->wait_readable(deadline - now);
        }
    }
    bool wait(std::chrono::nanoseconds timeout) {
        return wait(timeout, [] { return false; });
    }

    const std::shared_ptr<WakeSignal>& wake_signal() const noexcept { return reader_->signal; }
    int wake_fd() const noexcept { return reader_->signal->fd(); }

private:
    friend class BroadcastSender<T>;
    template <class U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t capacity,
                                                                          KindMask (*kind_of)(const U&));

    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, KindMask wakes_for)
        : state_(std::move(state)), reader_(std::make_shared<detail::Reader>(wakes_for)) {
        {
            std::lock_guard lock(state_->wake_mutex);
            state_->readers.push_back(reader_);
        }
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        advance_to(state_->tail.load(std::memory_order_relaxed));
    }

    void advance_to(std::uint64_t next) {
        next_ = next;
        reader_->next.store(next, std::memory_order_relaxed);
    }

    RecvLagged skip_to(std::uint64_t oldest) {
        const std::uint64_t lost = oldest - next_;
        advance_to(oldest);
        return RecvLagged{lost};
    }

    bool pending() const {
        return state_->tail.load(std::memory_order_acquire) != next_ ||
               state_->closed.load(std::memory_order_acquire);
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }
        std::lock_guard lock(state_->wake_mutex);
        auto& list = state_->readers;
        list.erase(std::find(list.begin(), list.end(), reader_));
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::shared_ptr<detail::Reader> reader_;
    std::uint64_t next_ = 0;  // the reader's position, kept here for the reading thread
};

// A new channel keeping the last `capacity` values, with its first sender and receiver (which
// wakes for every kind). `kind_of` gives each value's kinds; without it every value is of all.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity, KindMask (*kind_of)(const T&)) {
    if (capacity == 0) throw std::invalid_argument("broadcast channel capacity must be positive");
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity, kind_of);
    BroadcastReceiver<T> receiver(state, kAllKinds);
    return {BroadcastSender<T>(std::move(state)), std::move(receiver)};
}

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
    return broadcast<T>(capacity, nullptr);
}

}  // namespace wrenfold::bus
