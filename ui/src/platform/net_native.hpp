#pragma once
// The native HTTP and WebSocket clients: one background thread runs every request and the
// WebSocket; answers and events reach the GUI thread only through Pending and the event queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/src/platform/transport.hpp"

namespace wrenfold::ui::platform {

// "http://host:port/path?q" split up; none for another scheme or a missing host.
struct Url {
    bool secure = false;
    std::string host;  // without brackets
    std::string port;
    std::string target;  // "/" at least
};
std::optional<Url> parse_url(std::string_view url);

// Owns the background thread; destroying it stops and joins it (no callback runs afterwards).
// `wake` runs (on that thread) whenever a WebSocket event is queued.
std::shared_ptr<Transport> make_native_transport(std::function<void()> wake);

}  // namespace wrenfold::ui::platform
