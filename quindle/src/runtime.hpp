#pragma once
// The process-wide side of every Square link: the Bluetooth backend the app installs, and two
// worker threads ("quindle-ble") that run work no caller may wait for, such as releasing a
// device from inside a callback. Built by the first connect, never torn down.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "quindle/src/error.hpp"

namespace quindle::transport {

// Creates the backend's manager; the app installs the real one, tests a fake world.
using BackendFactory = std::function<::ble::Result<std::shared_ptr<::ble::Manager>>()>;

// Installs the backend for every later connect, and empties the adapter parking slot (its
// adapter belongs to the previous backend).
void install_backend(BackendFactory factory);
BackendFactory installed_backend();

class Runtime {
public:
    static constexpr int worker_count = 2;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker, later; never waits.
    void spawn(std::function<void()> task);
    // True on one of the runtime's own worker threads.
    static bool on_worker();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The shared runtime, built on first use. Error: Backend "Bluetooth runtime: {}" when its
// threads cannot be created; the next call tries again.
tl::expected<std::shared_ptr<Runtime>, error::Error> obtain_runtime();

}  // namespace quindle::transport
