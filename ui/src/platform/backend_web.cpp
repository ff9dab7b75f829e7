// The browser front end: the page's canvas through emscripten's GLFW (WebGL 2), one frame per
// animation frame. The server is the page's own origin.
#include <emscripten.h>
#include <emscripten/html5.h>
#define GLFW_INCLUDE_ES3
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <memory>
#include <string>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/net.hpp"
#include "ui/src/platform/frontend.hpp"
#include "ui/src/platform/net_web.hpp"

namespace wrenfold::ui::platform {

namespace {

// Both are globals because the main-loop callback takes no arguments and they have to outlive the
// stack of run_dashboard.
GLFWwindow* window = nullptr;
std::unique_ptr<WrenfoldApp> app;

// Returns a string allocated on the module's heap, which the caller has to free; take does so. If
// reading the location throws, the text stays empty and is still returned as a valid allocation.
EM_JS(char*, page_text, (int which), {
    var text = "";
    try {
        if (which == 0) text = String(location.origin);
        if (which == 1) text = String(location.protocol);
        if (which == 2) text = String(location.host);
    } catch (e) {
    }
    var size = lengthBytesUTF8(text) + 1;
    var out = _malloc(size);
    stringToUTF8(text, out, size);
    return out;
});

EM_JS(int, window_width, (), { return window.innerWidth | 0; });
EM_JS(int, window_height, (), { return window.innerHeight | 0; });

// Takes ownership of the pointer: the text is copied and the buffer then freed. A null pointer
// gives an empty string.
std::string take(char* text) {
    std::string out(text ? text : "");
    free(text);
    return out;
}

// Follows the browser window's size, resizing only on a difference because setting a canvas size
// also clears and reallocates it.
void fit_canvas() {
    int w = 0, h = 0;
    glfwGetWindowSize(window, &w, &h);
    if (w != window_width() || h != window_height()) glfwSetWindowSize(window, window_width(), window_height());
}

void frame() {
    // Runs before the new frame so that ImGui lays out with the updated size at once.
    fit_canvas();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Headless browsers may report no time passing between two frames.
    if (ImGui::GetIO().DeltaTime <= 0) ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    app->update();
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // No buffer swap follows: the browser presents the canvas once the callback returns.
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

tl::expected<Icon, std::string> decode_icon() { return tl::unexpected(std::string("no icon in the browser")); }

tl::expected<void, std::string> run_dashboard(const WindowOptions& options) {
    if (!glfwInit()) return tl::unexpected(std::string("GLFW failed"));
    // An OpenGL ES 3.0 context is what emscripten maps to WebGL 2, and it matches the "300 es"
    // shader version below.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // Each dimension falls back to the options separately when the page reports zero, for example
    // during a load in a hidden frame.
    window = glfwCreateWindow(window_width() > 0 ? window_width() : options.width,
                              window_height() > 0 ? window_height() : options.height, options.title.c_str(), nullptr,
                              nullptr);
    if (!window) return tl::unexpected(std::string("no WebGL 2 context"));
    glfwMakeContextCurrent(window);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::StyleColorsDark();
    auto& style = ImGui::GetStyle();
    style.WindowRounding = 4;
    style.FrameRounding = 3;
    fonts::load();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 300 es");

    const auto http_base = net::browser_base_url(take(page_text(0)));
    const auto ws_url = net::browser_ws_url(take(page_text(1)), take(page_text(2)));
    // The wake callback is null because there is no blocking wait to interrupt; the next animation
    // frame picks up new data.
    net::Context ctx{make_web_transport(), http_base, ws_url, nullptr};
    app = std::make_unique<WrenfoldApp>(std::move(ctx));
    // A rate of 0 ties the callback to the browser's animation frames. The last argument makes the
    // call unwind the stack instead of returning, so the app has to be ready before it.
    emscripten_set_main_loop(frame, 0, true);
    return {};
}

}  // namespace wrenfold::ui::platform

// As the running loop does not return here, the exit code matters when set-up fails.
int main() {
    auto ran = wrenfold::ui::platform::run_dashboard({});
    if (!ran) emscripten_log(EM_LOG_ERROR, "wrenfold: %s", ran.error().c_str());
    return ran ? 0 : 1;
}
