/*
 * Takes display words from the tables that JSON uses, so both stay the same.
 */
#include "model/src/config/values.hpp"

#include "model/src/config/values_json.hpp"

namespace wrenfold::config {

std::string_view to_string(UnitSystem u) { return json::word(u); }
std::string_view to_string(CameraMode m) { return json::word(m); }

}  // namespace wrenfold::config
