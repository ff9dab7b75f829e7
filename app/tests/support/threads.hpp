#pragma once
// The threads of this process, by the names the actors give them.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/wait.hpp"

namespace wrenfold::testing {

inline bool thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n == name) return true;
    }
    return false;
}

// A joined thread's entry leaves /proc a moment after the join returns: the kernel wakes the
// joiner on its way out, before it removes the task. So its absence is waited for.
inline bool thread_gone(std::string_view name) {
    return eventually([&] { return !thread_named(name); });
}

}  // namespace wrenfold::testing
