#pragma once
// How far a server told to stop has come in letting go, for the thread that waits for it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wrenfold::actors::web {

class Release {
public:
    enum class Stage {
        Running,
        // The listening socket is closed; only requests waiting for the outcome of a
        // configuration command are left, and the reload that stops this server must not
        // wait for them, or neither would end.
        Answering,
        Ended,  // the server's thread is about to return
    };

    // From the server's thread; a stage is never left for an earlier one.
    void reach(Stage stage) {
        {
            std::lock_guard lock(mutex_);
            if (stage <= stage_) return;
            stage_ = stage;
        }
        changed_.notify_all();
    }

    // The stage reached once it is past Running; Running when `deadline` passed first.
    Stage wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return stage_ != Stage::Running; });
        return stage_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::Running;
};

}  // namespace wrenfold::actors::web
