#pragma once
// Text from a client (a WebSocket client's name, a settings scope) on its way into a log line.

#include "app/src/runtime/text/log_text.hpp"

namespace wrenfold::actors::web {

using text::escape_for_log;

}  // namespace wrenfold::actors::web
