/*
 * Turns a recorded configuration error into one readable line: text() takes its middle part from
 * key_path(), and neither changes the error.
 */
#include "app/src/runtime/config/toml_error.hpp"

#include <variant>

#include "app/src/runtime/config/toml_writer.hpp"

namespace wrenfold::config {

std::string TomlError::key_path() const {
    std::string out;
    for (const auto& segment : path) {
        if (const auto* key = std::get_if<std::string>(&segment)) {
            // A dot goes only before a key that follows something; indexes attach directly. The
            // string key "0" after mevo gives mevo.0, while the array index 0 gives mevo[0].
            if (!out.empty()) out += '.';
            append_toml_key(out, *key);
        } else {
            out += '[';
            out += std::to_string(std::get<std::size_t>(segment));
            out += ']';
        }
    }
    return out;
}

std::string TomlError::text() const {
    std::string out = "TOML parse error";
    if (line != 0) out += " at line " + std::to_string(line) + ", column " + std::to_string(column);
    const auto keys = key_path();
    if (!keys.empty()) out += " (" + keys + ")";
    out += ": ";
    out += detail;
    return out;
}

}  // namespace wrenfold::config
