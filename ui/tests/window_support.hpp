#pragma once
// The real program in window mode on a private Xvfb display: start both, take screenshots,
// click with xdotool, and close the window the way a window manager would.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/ports.hpp"
#include "testing/wait.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

extern char** environ;

namespace wrenfold::ui::testing {

using namespace std::chrono_literals;

using wrenfold::testing::eventually;

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child process with its output in a file; killed when still running at the end.
class Child {
public:
    Child(std::vector<std::string> args, std::vector<std::string> extra_env, const std::filesystem::path& output,
          int keep_fd = -1)
        : output_(output) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "WRENFOLD_LOG=", 13) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
        for (auto& e : extra_env) env.push_back(std::move(e));
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keep_fd) close(fd);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);  // also here, so that a kill right after the fork finds the group
    }
    Child(const Child&) = delete;
    ~Child() {
        if (!status_ && pid_ > 0) {
            // The whole group: a child's own children (a browser, say) go with it.
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }
    std::string output() const { return slurp(output_); }
    bool logged(const std::string& text) const { return output().find(text) != std::string::npos; }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Xvfb on the first free display, 1024 x 768 (the window's size).
class Xvfb {
public:
    explicit Xvfb(const std::filesystem::path& dir) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        child_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                "1024x768x24", "-nolisten", "tcp", "-noreset"},
                       std::vector<std::string>{}, dir / "xvfb.txt", fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start: " + child_->output());
        display_ = ":" + number;
    }
    const std::string& display() const { return display_; }

private:
    std::optional<Child> child_;
    std::string display_;
};

// 24-bit pixels of the whole screen.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    bool at(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return p[0] == r && p[1] == g && p[2] == b;
    }
    // Pixels of exactly this colour inside the rectangle.
    int count(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const {
        if (x1 < 0) x1 = width;
        if (y1 < 0) y1 = height;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y, r, g, b) ? 1 : 0;
        return n;
    }
    // The middle of the pixels of exactly this colour inside the rectangle, if any.
    std::optional<std::pair<int, int>> centre_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x0, int y0, int x1,
                                                 int y1) const {
        long sx = 0, sy = 0, n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y, r, g, b)) sx += x, sy += y, ++n;
        if (n == 0) return std::nullopt;
        return std::pair{static_cast<int>(sx / n), static_cast<int>(sy / n)};
    }
};

// `import` (ImageMagick) writes the root window as binary PPM; a copy as PNG stays beside it.
inline std::optional<Screenshot> screenshot(const std::string& display, const std::filesystem::path& ppm) {
    const std::string command = "DISPLAY=" + display + " import -window root -depth 8 " + ppm.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::system(("DISPLAY=" + display + " convert " + ppm.string() + " " + ppm.string() + ".png 2>/dev/null").c_str());
    const auto bytes = slurp(ppm);
    Screenshot s;
    int maxval = 0;
    int consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &consumed) != 3 || maxval != 255)
        return std::nullopt;
    const auto start = static_cast<std::size_t>(consumed) + 1;
    const auto size = static_cast<std::size_t>(s.width) * s.height * 3;
    if (bytes.size() < start + size) return std::nullopt;
    s.rgb.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
    return s;
}

inline void click(const std::string& display, int x, int y) {
    const std::string command =
        "DISPLAY=" + display + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
        // The dashboard reads the pointer once per frame: the pauses give the move, the press and
        // the release a frame each on a busy machine, so the press lands where the pointer is.
        " sleep 0.15 mousedown 1 sleep 0.15 mouseup 1 sleep 0.15";
    std::system(command.c_str());
}

// What a window manager does when the user closes a window: WM_DELETE_WINDOW to the window
// named `title`. False when no such window exists.
inline bool close_window(const std::string& display, const std::string& title) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool sent = false;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !sent; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (title == name) {
                    XEvent e{};
                    e.xclient.type = ClientMessage;
                    e.xclient.window = children[i];
                    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
                    e.xclient.format = 32;
                    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
                    e.xclient.data.l[1] = CurrentTime;
                    XSendEvent(d, children[i], False, NoEventMask, &e);
                    sent = true;
                }
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}

// A point in the 1024 x 768 window.
struct Spot {
    int x;
    int y;
};

// The top bar's tabs (the default font, 14 px).
constexpr Spot telemetry_tab{38, 15};
constexpr Spot shots_tab{95, 15};
constexpr Spot settings_tab{175, 15};

// The window draws with software OpenGL: under the sanitizers on a busy machine its start
// takes twenty seconds and more, and a frame up to seconds. What the window is waited for to
// show or do gets this long; only a broken window waits it out.
inline constexpr std::chrono::seconds kWindowPatience{60};

// The bus as a dashboard sees it, read on a thread of its own: it answers the server's pings
// however long a busy machine takes over the window's steps between two looks.
class Observer {
public:
    explicit Observer(std::uint16_t port) : dashboard_(port) {}
    // The next message that `wanted` accepts, or an empty text when none comes in time.
    template <class Wanted>
    std::string next(Wanted wanted, std::chrono::nanoseconds patience = kWindowPatience) {
        std::string found;
        wrenfold::testing::eventually([&] {
            const auto texts = dashboard_.texts();
            for (; seen_ < texts.size(); ++seen_)
                if (wanted(texts[seen_])) {
                    found = texts[seen_++];
                    return true;
                }
            return false;
        }, patience, 20ms);
        return found;
    }

private:
    wrenfold::testing::Dashboard dashboard_;
    std::size_t seen_ = 0;
};

// Each test: a temporary folder, its own Xvfb, and the program started by `launch`.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("wrenfold-window-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        shots_ = std::filesystem::path(WRENFOLD_SCREENSHOT_DIR) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(shots_);
        xvfb_.emplace(dir_);
        port_ = wrenfold::testing::free_port();
    }
    void TearDown() override {
        program_.reset();
        xvfb_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void launch(const std::string& toml) {
        { std::ofstream(dir_ / "config.toml") << toml; }
        program_.emplace(std::vector<std::string>{WRENFOLD_BINARY, "--config", (dir_ / "config.toml").string()},
                         std::vector<std::string>{"DISPLAY=" + xvfb_->display()}, dir_ / "output.txt");
        ASSERT_TRUE(eventually([&] { return program_->logged("launching native GUI"); }, kWindowPatience))
            << program_->output();
    }
    std::string web(std::uint16_t port, const char* key = "0") const {
        return std::string("[webserver.") + key + "]\nname = \"Web Server\"\nbind = \"127.0.0.1:" + std::to_string(port) +
               "\"\n";
    }
    Screenshot shot(const std::string& name) {
        auto s = screenshot(xvfb_->display(), shots_ / (name + ".ppm"));
        if (!s) ADD_FAILURE() << "no screenshot";
        return s.value_or(Screenshot{});
    }
    // Waits until a screenshot satisfies the check (the window redraws at least ten times a
    // second when the machine lets it, so a change shows within a frame or two).
    template <class Check>
    bool screen_shows(const std::string& name, Check check) {
        return eventually([&] {
            auto s = screenshot(xvfb_->display(), shots_ / (name + ".ppm"));
            return s && check(*s);
        }, kWindowPatience, 20ms);
    }
    void click_at(Spot s) { click(xvfb_->display(), s.x, s.y); }
    // Characters typed into the focused field (keys the program sees as text input).
    void type(const std::string& text) {
        const std::string command = "DISPLAY=" + xvfb_->display() + " xdotool type --delay 60 '" + text + "'";
        std::system(command.c_str());
    }
    std::unique_ptr<Observer> observer() {
        auto o = std::make_unique<Observer>(port_);
        EXPECT_FALSE(o->next([](const std::string& text) { return text.find("\"init\"") != std::string::npos; }).empty());
        return o;
    }
    void close_and_expect_shutdown() {
        ASSERT_TRUE(close_window(xvfb_->display(), "Wrenfold"));
        EXPECT_EQ(program_->wait_exit(15s), 0) << program_->output();
        EXPECT_TRUE(program_->logged("shutting down...")) << program_->output();
    }

    std::filesystem::path dir_;
    std::filesystem::path shots_;
    std::optional<Xvfb> xvfb_;
    std::optional<Child> program_;
    std::uint16_t port_ = 0;
};

}  // namespace wrenfold::ui::testing
