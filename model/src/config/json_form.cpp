/*
 * Ties the whole configuration to the json codec and offers entry points over it. Reading uses the
 * generic record reader, and writing puts the braces around what write_members() emits; the
 * functions below differ in their input and in how much of an error they keep.
 */
#include "model/src/config/json_form.hpp"

bool json::Codec<wrenfold::config::WrenfoldConfig>::read(Cursor& c, wrenfold::config::WrenfoldConfig& out) {
    return detail::read_record(c, out, record_name<wrenfold::config::WrenfoldConfig>);
}

void json::Codec<wrenfold::config::WrenfoldConfig>::write(Writer& w, const wrenfold::config::WrenfoldConfig& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
}

namespace wrenfold::config {

std::string to_json(const WrenfoldConfig& config) { return json::to_json(config); }

tl::expected<WrenfoldConfig, std::string> read_json(std::string_view text) {
    auto result = json::from_text<WrenfoldConfig>(text);
    if (!result) return tl::unexpected(result.error().text());
    // Moved out of the local result, so the section tables aren't copied.
    return std::move(*result);
}

tl::expected<WrenfoldConfig, json::Error> read_json_with_path(std::string_view text) {
    return json::from_text<WrenfoldConfig>(text);
}

tl::expected<WrenfoldConfig, std::string> read_json_value(const json::Value& value) {
    auto result = json::from_value<WrenfoldConfig>(value);
    if (!result) return tl::unexpected(result.error().text());
    return std::move(*result);
}

}  // namespace wrenfold::config
