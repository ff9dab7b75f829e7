#pragma once
// The changes the running system applies to the live configuration through
// SystemConfig::update. Sections are taken whole: an upsert replaces an entry outright.

#include <functional>
#include <string>
#include <string_view>

#include "model/src/config/section_kind.hpp"

namespace wrenfold::state::store {

using Mutation = std::function<void(wrenfold::config::WrenfoldConfig&)>;

// Windowed start-up: web server "0" named "Web Server" on the loopback address.
Mutation default_webserver();

// Inserts the section into its kind's table under `index`, replacing a section with that key.
template <class Section>
Mutation upsert(std::string index, Section section) {
    return [index = std::move(index), section = std::move(section)](wrenfold::config::WrenfoldConfig& c) {
        (c.*wrenfold::config::SectionKind<Section>::table).insert_or_assign(index, section);
    };
}

// Removes the entry under `key` from the table named by `prefix` ("webserver", "mevo", ...:
// a section kind's table name). An absent key changes nothing; any other prefix changes
// nothing and is logged as a warning under "wrenfold::actors::system".
Mutation remove(std::string prefix, std::string key);

}  // namespace wrenfold::state::store
