#pragma once
// What the Square links of one owner share, handed to every connect: the Bluetooth backend,
// two worker threads ("quindle-ble") that run work no caller may wait for, such as releasing
// a device from inside a callback, and the adapter a failed attempt parks for the next one so
// that a retry loop does not create a new Bluetooth manager every time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "ble/src/central.hpp"
#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"

namespace quindle::transport {

// Creates the backend's manager; the app hands in the real one, tests a fake world.
using BackendFactory = std::function<::ble::Result<std::shared_ptr<::ble::Manager>>()>;

struct Scanner {
    std::shared_ptr<::ble::Manager> manager;  // kept while its adapter is in use
    std::shared_ptr<::ble::Adapter> adapter;
};

class LinkHost {
public:
    static constexpr int worker_count = 2;

    // Starts the workers. Error: Backend "Bluetooth runtime: {}" when their threads cannot be
    // created.
    static tl::expected<std::shared_ptr<LinkHost>, error::Error> make(BackendFactory backend);
    ~LinkHost();
    LinkHost(const LinkHost&) = delete;
    LinkHost& operator=(const LinkHost&) = delete;

    // Runs `task` on a worker, later; never waits.
    void spawn(std::function<void()> task);
    // True on a worker thread of any host.
    static bool on_worker();

    // The parked adapter if there is one (the slot is emptied), else "Bluetooth init" (create
    // the backend, list adapters, waiting through `wait`) and the first adapter. Errors: the
    // labelled failures, "no Bluetooth adapter found".
    tl::expected<Scanner, error::Error> obtain_scanner(const LinkTimings& timings, const WaitUntil& wait);
    // Parks the adapter unless one is parked already (the older one stays).
    void park(Scanner scanner);

private:
    // Shared with the workers, so that one left running (the host dropped on it) still has it.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };

    explicit LinkHost(BackendFactory backend);
    static void work(const std::shared_ptr<Queue>& queue);

    BackendFactory backend_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::thread> workers_;
    std::mutex parked_mutex_;
    std::optional<Scanner> parked_;
};

}  // namespace quindle::transport
