/*
 * Turns the start and end symbols of three embedded byte ranges into string views over them,
 * without a copy.
 */
#include "app/src/actors/web/bundle.hpp"

// Defined by bundle.S (.incbin of the dashboard's build output).
extern "C" {
// Declared as arrays, not pointers, because the symbol's address is itself where the bytes begin.
extern const char wrenfold_bundle_page[];
extern const char wrenfold_bundle_page_end[];
extern const char wrenfold_bundle_loader[];
extern const char wrenfold_bundle_loader_end[];
extern const char wrenfold_bundle_module[];
extern const char wrenfold_bundle_module_end[];
}

namespace wrenfold::actors::web::bundle {

namespace {

// The length comes from the two addresses, so zero bytes inside the data do not cut it short.
std::string_view span(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::string_view page() { return span(wrenfold_bundle_page, wrenfold_bundle_page_end); }
std::string_view loader() { return span(wrenfold_bundle_loader, wrenfold_bundle_loader_end); }
std::string_view module() { return span(wrenfold_bundle_module, wrenfold_bundle_module_end); }

}  // namespace wrenfold::actors::web::bundle
