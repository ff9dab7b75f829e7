/*
 * Runs queued tasks on worker threads and supplies the Bluetooth adapter for a connect attempt.
 * Tasks are pushed and popped under the queue's mutex but run outside it, in the order they are
 * taken by whichever worker is free. The destructor raises the stop flag, and the workers leave
 * once the queue is empty. The parked adapter has a mutex of its own, so handing it over does not
 * hold up the tasks.
 */
#include "quindle/src/link_host.hpp"

#include <pthread.h>

#include <system_error>

#include "quindle/src/op.hpp"

namespace quindle::transport {
namespace {

// One flag per thread, set when a worker starts, so on_worker needs neither a lock nor a host.
thread_local bool is_worker = false;

}  // namespace

LinkHost::LinkHost(BackendFactory backend) : backend_(std::move(backend)) {}

tl::expected<std::shared_ptr<LinkHost>, error::Error> LinkHost::make(BackendFactory backend) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<LinkHost> host(new LinkHost(std::move(backend)));
    try {
        for (int i = 0; i < worker_count; ++i) {
            // Captures the queue and not the host: a shared host held by its own threads would
            // never be destroyed.
            host->workers_.emplace_back([queue = host->queue_] { work(queue); });
            // Named here, so the names are in place when the host is handed out.
            pthread_setname_np(host->workers_.back().native_handle(), "quindle-ble");
        }
    } catch (const std::system_error& e) {
        // If the second thread fails to start, returning here destroys the host, whose destructor
        // stops and joins the first.
        return tl::unexpected(error::Error::backend(std::string("Bluetooth runtime: ") + e.what()));
    }
    return host;
}

LinkHost::~LinkHost() {
    {
        std::lock_guard lock(queue_->mutex);
        // Set under the mutex, so that a worker between testing the condition and falling asleep
        // cannot miss the wake-up.
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    for (auto& t : workers_) {
        // The last link may be dropped by a task: that worker cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

void LinkHost::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_one();
}

bool LinkHost::on_worker() { return is_worker; }

void LinkHost::work(const std::shared_ptr<Queue>& queue) {
    is_worker = true;
    for (;;) {
        // Declared inside the loop, so the task and all it captured are released before the next
        // wait, with the mutex free.
        std::function<void()> task;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            // Empty after the wait means stopping is set. Tasks still queued are run first, so
            // shutdown drains the queue.
            if (queue->tasks.empty()) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker stays for the next one.
        }
    }
}

tl::expected<Scanner, error::Error> LinkHost::obtain_scanner(const LinkTimings& timings, const WaitUntil& wait) {
    {
        std::lock_guard lock(parked_mutex_);
        if (parked_) {
            Scanner s = std::move(*parked_);
            // A moved-from optional still holds a value; without the reset the next caller would
            // get a scanner with null pointers.
            parked_.reset();
            return s;
        }
    }
    if (!backend_) return tl::unexpected(error::Error::backend("Bluetooth init: no Bluetooth backend in this build"));
    auto manager = op("Bluetooth init", backend_());
    if (!manager) return tl::unexpected(manager.error());
    auto adapters = op("Bluetooth init", (*manager)->adapters({timings.init, wait}));
    if (!adapters) return tl::unexpected(adapters.error());
    if (adapters->empty()) return tl::unexpected(error::Error::backend("no Bluetooth adapter found"));
    return Scanner{std::move(*manager), std::move(adapters->front())};
}

void LinkHost::park(Scanner scanner) {
    std::optional<Scanner> dropped;
    {
        std::lock_guard lock(parked_mutex_);
        if (!parked_) parked_ = std::move(scanner);
        else dropped = std::move(scanner);
    }
    // `dropped` is released here, outside the lock.
}

}  // namespace quindle::transport
