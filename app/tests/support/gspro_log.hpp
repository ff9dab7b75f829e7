#pragma once
// What a fake GSPro is sent over one connection, read on a thread of its own as it comes.

#include <atomic>
#include <chrono>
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

// What GSPro is sent, read on a thread of its own as it comes. It answers nothing, or, as GSPro
// does, each shot.
class GsProLog {
public:
    enum class Answers { Nothing, Shots };

    explicit GsProLog(Peer peer, Answers answers = Answers::Nothing) : peer_(std::move(peer)) {
        reader_ = std::thread([this, answers] {
            while (reading_) {
                auto received = peer_.next(std::chrono::milliseconds(100));
                if (!received) {
                    // A closed peer answers at once: nothing more will come.
                    if (peer_.closed_within(std::chrono::milliseconds(0))) {
                        closed_ = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    continue;
                }
                auto message = json::from_text<open_connect::api::GsProMessage>(received->text);
                if (answers == Answers::Shots && message && !message->shot_data_options.is_heart_beat)
                    (void)peer_.stream().write_all(kGsProShotAnswer, std::chrono::seconds(10));
                std::lock_guard lock(mutex_);
                if (message) messages_.push_back({Clock::now(), *message});
                else unreadable_.push_back(received->text);
            }
        });
    }
    ~GsProLog() {
        reading_ = false;
        reader_.join();
    }

    struct Sent {
        Clock::time_point at;
        open_connect::api::GsProMessage message;
    };
    std::vector<Sent> shots() const {
        std::lock_guard lock(mutex_);
        std::vector<Sent> out;
        for (const auto& sent : messages_)
            if (!sent.message.shot_data_options.is_heart_beat) out.push_back(sent);
        return out;
    }
    bool heard_ready() const {
        std::lock_guard lock(mutex_);
        for (const auto& sent : messages_)
            if (sent.message.shot_data_options.is_heart_beat && sent.message.shot_data_options.launch_monitor_is_ready)
                return true;
        return false;
    }
    // The link closed this connection.
    bool closed() const { return closed_; }
    std::vector<std::string> unreadable() const {
        std::lock_guard lock(mutex_);
        return unreadable_;
    }

private:
    Peer peer_;
    mutable std::mutex mutex_;
    std::vector<Sent> messages_;
    std::vector<std::string> unreadable_;
    std::atomic<bool> reading_{true};
    std::atomic<bool> closed_{false};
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
