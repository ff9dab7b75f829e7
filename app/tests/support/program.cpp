/*
 * Runs the program under test as a child process, with its output going to files that the test can
 * read while it runs or afterwards. The constructor prepares arguments and environment, then forks
 * and executes; wait_exit() polls for the end and keeps the status, which also tells the
 * destructor whether there is still a child to kill and reap.
 */
#include "app/tests/support/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace wrenfold::testing {

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::atomic<int> started{0};

}  // namespace

Program::Program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
    // The count is shared by the whole test process, so several runs in one folder write to
    // separate files.
    const int n = ++started;
    out_ = dir / ("stdout-" + std::to_string(n) + ".txt");
    err_ = dir / ("stderr-" + std::to_string(n) + ".txt");
    std::vector<std::string> argv_text{WRENFOLD_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // A variable in `env` replaces the inherited one of its name.
    const auto given = [&](std::string_view inherited) {
        const auto equals = inherited.find('=');
        if (equals == std::string_view::npos) return false;
        // The name keeps its "=", so a given "PATH=" does not also replace "PATHS=".
        const auto name = inherited.substr(0, equals + 1);
        for (const auto& e : env)
            if (e.starts_with(name)) return true;
        return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        // No display either: a window-mode run must not open a window on the developer's screen.
        if (std::strncmp(*e, "WRENFOLD_LOG=", 13) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 && !given(*e))
            env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    // The strings must all be in place first, since these arrays point into them. Building them
    // before the fork leaves the child little to do but system calls.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies (an alarm, a crash) takes the program with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a changed parent id shows
        // that it died before.
        if (getppid() != parent) _exit(127);
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Program::~Program() {
    // Once the status is known the child has been reaped, and its pid may belong to another
    // process.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Program::wait_exit(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && pid_ > 0) {
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            // A death by signal is reported as a shell does: SIGKILL gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        // Checked after the poll, so a zero timeout still notices a child that has already exited.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
}

std::optional<int> Program::interrupt(std::chrono::nanoseconds timeout) {
    signal(SIGINT);
    return wait_exit(timeout);
}

void Program::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

std::optional<std::size_t> Program::rss_bytes() const {
    if (pid_ <= 0 || status_) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    // stoull skips the blanks and stops before the unit: "VmRSS:  5120 kB" gives 5242880.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;  // in kB
    return std::nullopt;
}

std::string Program::out() const { return read_file(out_); }

std::size_t Program::times_logged(std::string_view text) const {
    const auto both = all();
    std::size_t n = 0;
    // Moves on by one character, so overlapping occurrences count too: "aa" is found twice in
    // "aaa".
    for (auto at = both.find(text); at != std::string::npos; at = both.find(text, at + 1)) ++n;
    return n;
}
std::string Program::err() const { return read_file(err_); }

}  // namespace wrenfold::testing
