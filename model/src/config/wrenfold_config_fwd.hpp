#pragma once
// The whole configuration, named for code that only holds or passes one along.

namespace wrenfold::config {

struct WrenfoldConfig;

}  // namespace wrenfold::config
