/*
 * Runs the dashboard in a desktop window, with GLFW supplying the window and OpenGL context and
 * Dear ImGui drawing into it. Opening builds these layers in order and the destructor takes them
 * down in reverse. The main loop alternates between drawing a frame and waiting for input, a
 * wake-up or the timeout. The app and its transport live in an inner scope, so they end while the
 * window still exists.
 */
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/net.hpp"
#include "ui/src/platform/frontend.hpp"
#include "ui/src/platform/glfw_window.hpp"
#include "ui/src/platform/net_native.hpp"
#include "ui/src/resources.hpp"

namespace wrenfold::ui::platform {

namespace {

// glfwGetError also clears the stored error, so a second call would yield only the fallback text.
std::string glfw_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description ? description : "GLFW failed";
}

void apply_style() {
    ImGui::StyleColorsDark();
    auto& style = ImGui::GetStyle();
    style.WindowRounding = 4;
    style.FrameRounding = 3;
    style.ItemSpacing = ImVec2(8, 4);
}

}  // namespace

tl::expected<Icon, std::string> decode_icon() {
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for four channels whatever the image holds, which is why the size below is
    // width * height * 4; a 32 by 32 icon takes 4096 bytes.
    unsigned char* pixels = stbi_load_from_memory(resources::icon_png, static_cast<int>(resources::icon_png_size), &width,
                                                  &height, &channels, 4);
    if (!pixels) return tl::unexpected(std::string(stbi_failure_reason() ? stbi_failure_reason() : "decode failed"));
    Icon icon{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
    stbi_image_free(pixels);
    return icon;
}

tl::expected<std::unique_ptr<GlfwWindow>, std::string> GlfwWindow::open(const WindowOptions& options) {
    if (!glfwInit()) return tl::unexpected(glfw_error());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        // The error text is copied before glfwTerminate, which ends the lifetime of GLFW's
        // description string.
        auto error = glfw_error();
        glfwTerminate();
        return tl::unexpected(std::move(error));
    }
    if (!options.icon.rgba.empty()) {
        // GLFW's struct wants a mutable pointer, but the pixels are only read and are copied
        // during the call.
        GLFWimage image{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &image);
    }
    // The swap interval and the OpenGL backend below both act on the current context, so this
    // comes first.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the dashboard stores nothing between runs
    ImGui::GetIO().LogFilename = nullptr;
    apply_style();
    fonts::load();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    return std::unique_ptr<GlfwWindow>(new GlfwWindow(window));
}

// The OpenGL backend frees its objects while the context is still there, and both backends go
// before the ImGui context they are attached to. glfwTerminate ends GLFW for the whole process, so
// two of these windows cannot overlap.
GlfwWindow::~GlfwWindow() {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    glfwTerminate();
}

bool GlfwWindow::should_close() const { return glfwWindowShouldClose(window_); }

void GlfwWindow::wait(std::chrono::milliseconds timeout) const {
    glfwWaitEventsTimeout(static_cast<double>(timeout.count()) / 1000.0);
}

void GlfwWindow::wake() { glfwPostEmptyEvent(); }

std::chrono::nanoseconds GlfwWindow::frame(WrenfoldApp& app) {
    const auto started = std::chrono::steady_clock::now();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // ImGui requires a positive time step after its first frame, so a zero step is replaced by a
    // sixtieth of a second.
    if (ImGui::GetIO().DeltaTime <= 0) ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    app.update();
    ImGui::Render();
    int width = 0, height = 0;
    // The viewport is in pixels, which can differ from the window's size on high-density displays.
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Taken before the swap, which can block until the display refreshes and would hide the real
    // cost of the frame.
    const auto rendered = std::chrono::steady_clock::now();
    glfwSwapBuffers(window_);
    return rendered - started;
}

tl::expected<void, std::string> run_dashboard(const WindowOptions& options) {
    auto window = GlfwWindow::open(options);
    if (!window) return tl::unexpected(window.error());
    {
        // The transport's thread is joined before the window goes: no wake-up after that.
        net::Context ctx{make_native_transport(&GlfwWindow::wake), net::base_url(), net::ws_url_from_base(net::base_url()),
                         &GlfwWindow::wake};
        WrenfoldApp app(std::move(ctx));
        while (!(*window)->should_close()) {
            (*window)->frame(app);
            // At least ten frames a second without input.
            (*window)->wait(std::chrono::milliseconds(100));
        }
    }
    return {};
}

}  // namespace wrenfold::ui::platform
