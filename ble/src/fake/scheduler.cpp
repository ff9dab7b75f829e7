#include "ble/src/fake/scheduler.hpp"

#include <pthread.h>

namespace ble::fake {

Scheduler::Scheduler(std::string thread_name) : state_(std::make_shared<State>()) {
    thread_ = std::thread(&Scheduler::loop, state_, std::move(thread_name));
}

Scheduler::~Scheduler() {
    decltype(state_->tasks) dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Dropped here, outside the thread, so no task's captures outlive the scheduler.
        if (!on_thread()) dropped.swap(state_->tasks);
    }
    state_->cv.notify_all();
    if (on_thread()) {
        // Destroyed by one of its own tasks: the loop ends when that task returns.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void Scheduler::post(std::function<void()> task, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->tasks.push(Task{std::chrono::steady_clock::now() + delay, state_->next_seq++, std::move(task)});
    }
    state_->cv.notify_all();
}

void Scheduler::loop(std::shared_ptr<State> state, std::string name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
        if (state->tasks.empty()) {
            state->cv.wait(lock);
            continue;
        }
        const auto due = state->tasks.top().due;
        if (std::chrono::steady_clock::now() < due) {
            state->cv.wait_until(lock, due);
            continue;
        }
        auto fn = std::move(const_cast<Task&>(state->tasks.top()).fn);
        state->tasks.pop();
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
    }
    // Leftover tasks (a detached stop) are dropped on this thread.
    decltype(state->tasks) dropped;
    dropped.swap(state->tasks);
    lock.unlock();
}

}  // namespace ble::fake
