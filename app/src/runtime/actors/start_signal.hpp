#pragma once
// A rendezvous for one empty message: the sender waits until the receiver has taken it, the
// receiver waits until it is sent. Either side learns when the other is gone instead.

#include <memory>
#include <utility>

namespace wrenfold::actors {

namespace detail {
struct StartSignalState;
}

class StartSignalReceiver;

class StartSignalSender {
public:
    StartSignalSender(StartSignalSender&&) noexcept = default;
    StartSignalSender& operator=(StartSignalSender&&) noexcept;
    ~StartSignalSender();

    // Waits, without a time limit, until the receiver has taken the signal: true. False at
    // once when the receiving end is gone (or goes without taking it).
    bool send();

private:
    friend std::pair<StartSignalSender, StartSignalReceiver> start_signal();
    explicit StartSignalSender(std::shared_ptr<detail::StartSignalState> state) : state_(std::move(state)) {}
    void release();
    std::shared_ptr<detail::StartSignalState> state_;
};

class StartSignalReceiver {
public:
    StartSignalReceiver(StartSignalReceiver&&) noexcept = default;
    StartSignalReceiver& operator=(StartSignalReceiver&&) noexcept;
    ~StartSignalReceiver();

    // Waits, without a time limit, for the signal: true. False when the sending end is gone
    // without sending it.
    bool recv();

private:
    friend std::pair<StartSignalSender, StartSignalReceiver> start_signal();
    explicit StartSignalReceiver(std::shared_ptr<detail::StartSignalState> state) : state_(std::move(state)) {}
    void release();
    std::shared_ptr<detail::StartSignalState> state_;
};

std::pair<StartSignalSender, StartSignalReceiver> start_signal();

}  // namespace wrenfold::actors
