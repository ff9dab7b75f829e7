#include "quindle/src/runtime.hpp"

#include <pthread.h>

#include <system_error>

#include "quindle/src/scanner.hpp"

namespace quindle::transport {
namespace {

std::mutex backend_mutex;
BackendFactory backend;

std::mutex runtime_mutex;
// Never dropped once built (held from a slot that is never freed), so detached work and every
// link may rely on it for the rest of the process.
auto* const runtime_slot = new std::shared_ptr<Runtime>();

thread_local bool is_worker = false;

}  // namespace

void install_backend(BackendFactory factory) {
    {
        std::lock_guard lock(backend_mutex);
        backend = std::move(factory);
    }
    clear_parked();
}

BackendFactory installed_backend() {
    std::lock_guard lock(backend_mutex);
    return backend;
}

Runtime::Runtime() {
    try {
        for (int i = 0; i < worker_count; ++i) {
            workers_.emplace_back([this] { work(); });
            // Named here, so the names are in place when the runtime is handed out.
            pthread_setname_np(workers_.back().native_handle(), "quindle-ble");
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
        throw;
    }
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool Runtime::on_worker() { return is_worker; }

void Runtime::work() {
    is_worker = true;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker stays for the next one.
        }
    }
}

tl::expected<std::shared_ptr<Runtime>, error::Error> obtain_runtime() {
    std::lock_guard lock(runtime_mutex);
    auto& runtime = *runtime_slot;
    if (!runtime) {
        try {
            runtime = std::make_shared<Runtime>();
        } catch (const std::system_error& e) {
            return tl::unexpected(error::Error::backend(std::string("Bluetooth runtime: ") + e.what()));
        }
    }
    return runtime;
}

}  // namespace quindle::transport
