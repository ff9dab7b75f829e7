/*
 * Forwards to the JSON library's lossy UTF-8 conversion, keeping no state.
 */
#include "app/src/actors/gspro/lossy_text.hpp"

#include "json/src/lossy.hpp"

namespace wrenfold::actors::gspro {

std::string lossy_text(std::string_view bytes) { return json::lossy_utf8(bytes); }

}  // namespace wrenfold::actors::gspro
