#pragma once
// The real program in a child process, its output in files, killed if a test leaves it running
// or dies.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/wait.hpp"

namespace wrenfold::testing {

class Program {
public:
    // Runs the program with `args`, standard output and standard error in two files in `dir`,
    // in this process's environment without WRENFOLD_LOG, plus `env` ("NAME=value"), which
    // replaces an inherited variable of the same name.
    Program(const std::filesystem::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    // `--headless --config <config>`.
    static std::vector<std::string> headless(const std::filesystem::path& config) {
        return {"--headless", "--config", config.string()};
    }

    // The exit status once the program has ended within `timeout` (128 + the signal when a
    // signal ended it).
    std::optional<int> wait_exit(std::chrono::nanoseconds timeout = kPatience);
    // SIGINT, then the exit status.
    std::optional<int> interrupt(std::chrono::nanoseconds timeout = kPatience);
    void signal(int sig) const;

    pid_t pid() const { return pid_; }
    // The program's resident memory in bytes (VmRSS), none once it has ended.
    std::optional<std::size_t> rss_bytes() const;

    std::string out() const;
    std::string err() const;
    // Both streams: the log goes to one of them.
    std::string all() const { return out() + err(); }
    bool logged(std::string_view text) const { return all().find(text) != std::string::npos; }
    // How many times `text` appears in both streams.
    std::size_t times_logged(std::string_view text) const;

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace wrenfold::testing
