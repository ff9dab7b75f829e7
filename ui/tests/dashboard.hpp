#pragma once
// A dashboard on the real program's WebSocket stream, read on a thread of its own from its start
// message on, so that nothing it is sent is missed while a test waits for something else.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait.hpp"
#include "ui/tests/web_client.hpp"

namespace wrenfold::testing {

class Dashboard {
public:
    explicit Dashboard(std::uint16_t port) {
        EXPECT_TRUE(eventually([&] { return (client_ = WsClient::connect(port)).has_value(); }));
        if (!client_) return;
        client_->send_text(R"({"kind":"start","name":"e2e","version":["0.1.0"]})");
        // One read without a deadline at a time: a deadline that passed halfway through a
        // message would lose its start, and with it the stream (and the answers to the
        // server's pings). The destructor ends the read by shutting the socket down.
        reader_ = std::thread([this] {
            while (auto message = client_->read(std::chrono::hours(1))) {
                if (message->opcode != 1) continue;
                std::lock_guard lock(mutex_);
                texts_.push_back(std::move(message->payload));
            }
        });
    }
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;
    ~Dashboard() {
        if (client_) ::shutdown(client_->socket().fd(), SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
    }

    // Whether the stream carried this message, as it is.
    bool received(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    // Every message so far, in order.
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::optional<WsClient> client_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread reader_;
};

// What the dashboard was sent of `actor` but its alerts.
inline std::vector<std::string> messages_of(const Dashboard& dashboard, const std::string& actor) {
    std::vector<std::string> out;
    for (auto& text : dashboard.texts())
        if (text.starts_with(R"({"actor":")" + actor + '"') && text.find(R"("kind":"alert")") == std::string::npos)
            out.push_back(std::move(text));
    return out;
}

}  // namespace wrenfold::testing
