#pragma once
// What a fake GSPro is sent over one connection, read on a thread of its own as it comes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/open_connect/api.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "json/src/json.hpp"

namespace wrenfold::testing {

// What GSPro answers a shot with.
inline constexpr std::string_view kGsProShotAnswer = R"({"Code":200,"Message":"Shot received successfully"})";
// What a GSPro that answers heartbeats answers one with (as this program's own server does).
inline constexpr std::string_view kGsProHeartbeatAnswer = R"({"Code":200,"Message":"Heartbeat received"})";

// What GSPro is sent, read on a thread of its own as it comes. It answers nothing, or, as GSPro
// does, each shot, or every message; in order, `lag` after reading each.
class GsProLog {
public:
    enum class Answers { Nothing, Shots, Every };

    explicit GsProLog(Peer peer, Answers answers = Answers::Nothing,
                      std::chrono::milliseconds lag = std::chrono::milliseconds(0))
        : peer_(std::move(peer)), lag_(lag) {
        reader_ = std::thread([this, answers] {
            std::deque<Due> due;
            while (reading_) {
                if (close_ && !dropped_) {
                    peer_.close();  // on this thread, which alone reads the socket
                    end_at(Clock::now());
                    dropped_ = true;
                }
                if (dropped_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                answer_due(due);
                auto wait = std::chrono::milliseconds(100);
                if (!due.empty() && !holding_)
                    wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due.front().at - Clock::now()),
                                      std::chrono::milliseconds(0), wait);
                auto received = peer_.next(wait);
                if (!received) {
                    // A closed peer answers at once: nothing more will come.
                    if (peer_.closed_within(std::chrono::milliseconds(0))) {
                        if (!closed_) end_at(Clock::now());
                        closed_ = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    continue;
                }
                auto message = json::from_text<open_connect::api::GsProMessage>(received->text);
                std::lock_guard lock(mutex_);
                if (!message) {
                    unreadable_.push_back(received->text);
                    continue;
                }
                const bool heartbeat = message->shot_data_options.is_heart_beat;
                if (answers == Answers::Every || (answers == Answers::Shots && !heartbeat))
                    due.push_back(Due{Clock::now() + lag_.load(), messages_.size()});
                messages_.push_back({Clock::now(), *message});
            }
        });
    }

    // Answers nothing more from now on, as a GSPro that stalls.
    void hold_answers() { holding_ = true; }
    // Answers what it reads from now on this late.
    void set_lag(std::chrono::milliseconds lag) { lag_ = lag; }
    // When the connection ended: the link closed it, or close() did; none while it is open.
    std::optional<Clock::time_point> ended_at() const {
        std::lock_guard lock(mutex_);
        return ended_at_;
    }
    // Writes `text` now, as GSPro does a player message (between answers, never inside one).
    void send(std::string_view text) {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(static_cast<bool>(peer_.stream().write_all(text, std::chrono::seconds(10))));
    }
    // The same, where the link may have closed the connection meanwhile: false when the text
    // could not be written.
    bool try_send(std::string_view text) {
        std::lock_guard lock(mutex_);
        return !dropped_ && !closed_ && static_cast<bool>(peer_.stream().write_all(text, std::chrono::seconds(1)));
    }
    // Closes the connection, with whatever answers are still due unsent (as GSPro dropping it).
    void close() {
        holding_ = true;
        close_ = true;
        while (!dropped_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~GsProLog() {
        reading_ = false;
        reader_.join();
    }

    struct Sent {
        Clock::time_point at;
        open_connect::api::GsProMessage message;
        bool answered = false;  // its answer was written
        Clock::time_point answered_at{};
    };
    std::vector<Sent> shots() const {
        std::lock_guard lock(mutex_);
        std::vector<Sent> out;
        for (const auto& sent : messages_)
            if (!sent.message.shot_data_options.is_heart_beat) out.push_back(sent);
        return out;
    }
    std::size_t heartbeats() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [](const Sent& sent) {
            return sent.message.shot_data_options.is_heart_beat;
        }));
    }
    bool heard_ready() const {
        std::lock_guard lock(mutex_);
        for (const auto& sent : messages_)
            if (sent.message.shot_data_options.is_heart_beat && sent.message.shot_data_options.launch_monitor_is_ready)
                return true;
        return false;
    }
    // The shots read and never answered.
    std::vector<Sent> unanswered_shots() const {
        std::lock_guard lock(mutex_);
        std::vector<Sent> out;
        for (const auto& sent : messages_)
            if (!sent.message.shot_data_options.is_heart_beat && !sent.answered) out.push_back(sent);
        return out;
    }
    // The link closed this connection.
    bool closed() const { return closed_; }
    std::vector<std::string> unreadable() const {
        std::lock_guard lock(mutex_);
        return unreadable_;
    }

private:
    struct Due {
        Clock::time_point at;
        std::size_t message;  // its index in messages_
    };
    void answer_due(std::deque<Due>& due) {
        while (!due.empty() && due.front().at <= Clock::now() && !holding_) {
            std::lock_guard lock(mutex_);
            auto& sent = messages_[due.front().message];
            const auto text = sent.message.shot_data_options.is_heart_beat ? kGsProHeartbeatAnswer : kGsProShotAnswer;
            sent.answered = static_cast<bool>(peer_.stream().write_all(text, std::chrono::seconds(10)));
            sent.answered_at = Clock::now();
            due.pop_front();
        }
    }
    void end_at(Clock::time_point at) {
        std::lock_guard lock(mutex_);
        if (!ended_at_) ended_at_ = at;
    }

    Peer peer_;
    mutable std::mutex mutex_;
    std::vector<Sent> messages_;
    std::vector<std::string> unreadable_;
    std::atomic<bool> reading_{true};
    std::atomic<bool> closed_{false};
    std::atomic<bool> holding_{false};
    std::atomic<bool> close_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<std::chrono::milliseconds> lag_;
    std::optional<Clock::time_point> ended_at_;
    std::thread reader_;
};

inline bool is_shot(const open_connect::api::GsProMessage& m) { return !m.shot_data_options.is_heart_beat; }
inline bool says_ready(const open_connect::api::GsProMessage& m) {
    return m.shot_data_options.is_heart_beat && m.shot_data_options.launch_monitor_is_ready;
}

// The next message on `peer` that `wanted` accepts (the others skipped), with when it arrived;
// none when none comes within `patience` or a text is not a GSPro message.
template <class Wanted>
std::optional<GsProLog::Sent> next_sent(Peer& peer, Wanted wanted, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (auto received = peer.next(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()))) {
        auto message = json::from_text<open_connect::api::GsProMessage>(received->text);
        EXPECT_TRUE(message) << received->text;
        if (!message) return std::nullopt;
        if (wanted(*message)) return GsProLog::Sent{received->at, std::move(*message)};
    }
    return std::nullopt;
}

}  // namespace wrenfold::testing
