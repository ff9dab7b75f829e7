#pragma once
// Before a configuration is saved: can this machine listen where its web servers and Open
// Connect servers are to listen? An address the machine does not have, or a port another
// program holds, would be saved and then never bind, the dashboard perhaps with it.

#include <optional>

#include "json/src/error.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::actors::web {

// The first listener of `next` that cannot bind now, tried with a socket that is closed at
// once; a bind that `live` already has is this program's own listener and is not tried. The
// path names the field ("webserver.1.bind").
std::optional<json::Error> check_listenable(const config::WrenfoldConfig& next, const config::WrenfoldConfig& live);

}  // namespace wrenfold::actors::web
