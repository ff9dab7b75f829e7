#pragma once
// The browser's HTTP and WebSocket clients: emscripten's fetch and WebSocket APIs. Their
// callbacks run on the page's only thread, between frames.

#include <memory>

#include "ui/src/platform/transport.hpp"

namespace wrenfold::ui::platform {

std::shared_ptr<Transport> make_web_transport();

}  // namespace wrenfold::ui::platform
