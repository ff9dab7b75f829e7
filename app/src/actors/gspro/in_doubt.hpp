#pragma once
// Shots that may not have reached GSPro, told by what happened first and then by their
// monitors' ids and numbers, so that a list cut short keeps its meaning and "#1" of one monitor
// is never taken for another's.

#include <string>
#include <string_view>
#include <vector>

#include "app/src/open_connect/client.hpp"

namespace wrenfold::actors::gspro {

using open_connect::ShotRef;

// "1 shot may not have reached GSPro: mevo.0 #3",
// "5 shots may not have reached GSPro: openconnect_server.0 #10001-#10003, #10007; mevo.0 #1".
// Each monitor's numbers in the order given, runs of consecutive numbers as ranges; the
// monitors in the order of their first shot.
std::string in_doubt_text(std::string_view happened, const std::vector<ShotRef>& shots);

// The text for shots written to GSPro, or held for it, that it may never have read.
std::string unanswered_text(const std::vector<ShotRef>& shots);

}  // namespace wrenfold::actors::gspro
