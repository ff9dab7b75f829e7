#pragma once
// The routing a running GSPro link goes by. A saved change that keeps the link's address is
// applied where the link runs: its connection and the shots it has open stay, and the new
// routing decides from the next finished shot on.

#include <vector>

#include "app/src/actors/gspro/actor.hpp"

namespace wrenfold::actors::gspro {

struct Route {
    GsProRouting routing;
    std::vector<RoutingProblem> problems;  // keys the link runs as if absent, and why
    friend bool operator==(const Route&, const Route&) = default;
};

}  // namespace wrenfold::actors::gspro
