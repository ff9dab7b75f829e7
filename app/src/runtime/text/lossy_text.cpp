/*
 * Hands the bytes to the json module's decoder, so both repair text identically.
 */
#include "app/src/runtime/text/lossy_text.hpp"

#include "json/src/lossy.hpp"

namespace wrenfold::text {

std::string lossy_text(std::string_view bytes) { return json::lossy_utf8(bytes); }

}  // namespace wrenfold::text
