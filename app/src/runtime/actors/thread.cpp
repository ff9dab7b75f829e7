/*
 * Runs a body on a detached thread behind a catch-all, since an exception leaving a std::thread's
 * function would end the whole program. A thread that cannot be created comes back as an error
 * value, which spawn_or_fail turns into an exception in the caller.
 */
#include "app/src/runtime/actors/thread.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors {

tl::expected<void, std::string> spawn_thread(std::string name, ThreadBody body) {
    try {
        std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
            // Linux refuses a longer name outright instead of cutting it; the log lines below keep
            // the full one.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                body();
            } catch (const std::exception& e) {
                log::error("wrenfold::actors", "thread '{}' ended with an error: {}", name, e.what());
            } catch (...) {
                log::error("wrenfold::actors", "thread '{}' ended with an unknown error", name);
            }
        });
        // Destroying a std::thread that is still joinable would terminate the program.
        thread.detach();
        return {};
    } catch (const std::system_error& e) {
        return tl::unexpected(std::string(e.what()));
    }
}

void spawn_or_fail(std::string name, ThreadBody body, std::string_view fatal_message) {
    if (auto spawned = spawn_thread(std::move(name), std::move(body)); !spawned)
        throw FatalError(fmt::format("{}: {}", fatal_message, spawned.error()));
}

}  // namespace wrenfold::actors
