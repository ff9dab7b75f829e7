#pragma once
// The front end: opens the window (a native one, or the page's canvas) and runs the
// dashboard's frames in it. One implementation per platform, chosen by the build.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace wrenfold::ui::platform {

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The embedded window icon, decoded to 8-bit RGBA.
tl::expected<Icon, std::string> decode_icon();

struct WindowOptions {
    std::string title = "Wrenfold";
    int width = 1024;
    int height = 768;
    Icon icon;
};

// Runs the dashboard until its window is closed. Natively it reaches the server at the base
// URL set with net::set_base_url; in the browser, at the page's origin.
tl::expected<void, std::string> run_dashboard(const WindowOptions& options);

}  // namespace wrenfold::ui::platform
