#pragma once
// One named thread that runs tasks in due-time order (posting order among equals). The fake
// world does all its work here, as a real stack does on its own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace ble::fake {

class Scheduler {
public:
    explicit Scheduler(std::string thread_name);
    // Stops the thread; tasks not yet due are dropped unrun.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void post(std::function<void()> task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::uint64_t seq;
        std::function<void()> fn;
        bool operator>(const Task& other) const {
            return due != other.due ? due > other.due : seq > other.seq;
        }
    };

    // Shared with the thread, which may outlive the scheduler when a task destroys it.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks;
        std::uint64_t next_seq = 0;
        bool stopping = false;
    };

    static void loop(std::shared_ptr<State> state, std::string name);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ble::fake
