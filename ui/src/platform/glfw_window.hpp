#pragma once
// The native window: GLFW with an OpenGL 3 context and Dear ImGui on top. Used by the native
// front end and by the frame benchmark.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "ui/src/platform/frontend.hpp"

struct GLFWwindow;

namespace wrenfold::ui {
class WrenfoldApp;
}

namespace wrenfold::ui::platform {

class GlfwWindow {
public:
    static tl::expected<std::unique_ptr<GlfwWindow>, std::string> open(const WindowOptions& options);
    ~GlfwWindow();
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    bool should_close() const;
    // Waits for input or a wake-up, at most `timeout`.
    void wait(std::chrono::milliseconds timeout) const;
    // One frame; returns the time from the new frame to the end of rendering (the buffer swap
    // excluded).
    std::chrono::nanoseconds frame(WrenfoldApp& app);
    // Wakes the wait from any thread.
    static void wake();

private:
    explicit GlfwWindow(GLFWwindow* window) : window_(window) {}
    GLFWwindow* window_;
};

}  // namespace wrenfold::ui::platform
