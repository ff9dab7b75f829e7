#pragma once
// CPU time per thread name, for the idle-cost programs.

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>

namespace wrenfold::bench {

// CPU time in nanoseconds (the scheduler's own count) of every thread of this process, by
// thread name.
inline std::map<std::string, long long> thread_cpu_ns() {
    std::map<std::string, long long> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm"), sched(task + "/schedstat");
        std::string name;
        long long ns = 0;
        if (std::getline(comm, name) && sched >> ns) out[name] += ns;
    }
    closedir(d);
    return out;
}

// The same for the threads named `name` only.
inline long long thread_cpu_ns(const std::string& name) {
    const auto all = thread_cpu_ns();
    const auto found = all.find(name);
    return found == all.end() ? 0 : found->second;
}

}  // namespace wrenfold::bench
