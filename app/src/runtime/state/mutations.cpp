/*
 * Builds closures that own their arguments and touch the configuration only when run.
 */
#include "app/src/runtime/state/mutations.hpp"

#include "app/src/runtime/logging.hpp"

namespace wrenfold::state::store {

using namespace wrenfold::config;

Mutation default_webserver() {
    return [](WrenfoldConfig& c) {
        // An existing section "0" is overwritten.
        c.webserver.insert_or_assign("0", WebserverSection{"Web Server", "127.0.0.1:5880"});
    };
}

Mutation remove(std::string prefix, std::string key) {
    return [prefix = std::move(prefix), key = std::move(key)](WrenfoldConfig& c) {
        // The result tells whether the prefix matched a kind, so erasing an absent key logs
        // nothing.
        const bool known = visit_section_kind(prefix, [&](auto kind) { (c.*decltype(kind)::table).erase(key); });
        if (!known) log::warn("wrenfold::actors::system", "config remove: unknown prefix '{}'", prefix);
    };
}

}  // namespace wrenfold::state::store
