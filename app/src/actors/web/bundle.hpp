#pragma once
// The browser dashboard built into the program: its page, its script loader and its
// WebAssembly module, as constant bytes of the program image (never copied per response).

#include <string_view>

namespace wrenfold::actors::web::bundle {

std::string_view page();    // GET /
std::string_view loader();  // GET /wrenfold-ui.js
std::string_view module();  // GET /wrenfold-ui_bg.wasm

}  // namespace wrenfold::actors::web::bundle
