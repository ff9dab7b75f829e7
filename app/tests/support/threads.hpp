#pragma once
// The threads of this process, by the names the actors give them.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace wrenfold::testing
