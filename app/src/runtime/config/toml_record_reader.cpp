/*
 * Parses TOML text and converts single nodes into C++ values for the record templates to call
 * field by field. A read that fails stores message and place in the Context and returns false; its
 * callers then add their own keys on the way out, so the path is collected innermost first. The
 * overloads here assign `out` only after the value has passed its checks.
 */
#include "app/src/runtime/config/toml_record_reader.hpp"

#include <limits>

namespace wrenfold::config::toml_read {

// toml++ reports malformed text by throwing; the exception is turned into an error value here,
// keeping its line and column.
tl::expected<toml::table, TomlError> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        TomlError error{TomlError::Code::Syntax, std::string(e.description())};
        error.line = e.source().begin.line;
        error.column = e.source().begin.column;
        return tl::unexpected(std::move(error));
    }
}

json::Unexpected Context::describe(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return json::Unexpected::string(n.as_string()->get());
        case toml::node_type::integer: return json::Unexpected::integer(static_cast<std::int64_t>(n.as_integer()->get()));
        case toml::node_type::floating_point: return json::Unexpected::floating(n.as_floating_point()->get());
        case toml::node_type::boolean: return json::Unexpected::boolean(n.as_boolean()->get());
        case toml::node_type::array: return json::Unexpected::sequence();
        case toml::node_type::table: return json::Unexpected::map();
        // Dates, times and date-times share this branch, so the message does not tell them apart.
        default: return json::Unexpected{"datetime"};
    }
}

std::vector<Entry> in_document_order(const toml::table& table) {
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
    const auto place = [](const Entry& e) {
        // A value without a recorded position is placed by its key instead.
        const auto& at = e.second->source().begin ? e.second->source().begin : e.first->source().begin;
        return std::pair(at.line, at.column);
    };
    // Lines compare before columns, so (2, 9) comes before (3, 1); entries at equal places keep
    // the table's name order.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return place(a) < place(b); });
    return entries;
}

bool read(Context& c, const toml::node& n, std::string& out) {
    const auto* s = n.as_string();
    if (!s) return c.fail_type(n, "a string");
    out = s->get();
    return true;
}

bool read(Context& c, const toml::node& n, std::uint8_t& out) {
    const auto* i = n.as_integer();
    if (!i) return c.fail_type(n, "u8");
    const std::int64_t v = i->get();
    // The range is checked on the 64-bit value, before narrowing: 256 would otherwise wrap to 0
    // and be accepted. 0 and 255 pass, -1 fails.
    if (v < 0 || v > std::numeric_limits<std::uint8_t>::max())
        return c.fail(n.source(), json::invalid_value(json::Unexpected::integer(v), "u8"));
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool read(Context& c, const toml::node& n, double& out) {
    if (const auto* f = n.as_floating_point()) {
        out = f->get();
        return true;
    }
    // Whole numbers are accepted too, so `80` reads as 80.0; beyond 2^53 the conversion may round.
    if (const auto* i = n.as_integer()) {
        out = static_cast<double>(i->get());
        return true;
    }
    return c.fail_type(n, "f64");
}

bool read(Context& c, const toml::node& n, bool& out) {
    const auto* b = n.as_boolean();
    if (!b) return c.fail_type(n, "a boolean");
    out = b->get();
    return true;
}

bool read(Context& c, const toml::node& n, orvane::units::Distance& out) {
    const auto* s = n.as_string();
    if (!s) return c.fail_type(n, "a string");
    auto parsed = orvane::units::Distance::from_str(s->get());
    // The units parser supplies the message; only the place comes from the node.
    if (!parsed) return c.fail(n.source(), std::move(parsed.error()));
    out = *parsed;
    return true;
}

// Keys are kept as text, unchecked; the Square actor interprets them.
bool read(Context& c, const toml::node& n, Calibration& out) {
    const auto* t = n.as_table();
    if (!t) return c.fail_type(n, "a map");
    // Filled on the side and moved out at the end, so a bad entry leaves `out` as it was.
    CalibrationMap map;
    for (const auto& [key, value] : in_document_order(*t)) {
        double v = 0;
        if (!read(c, *value, v)) {
            // The failed read has already stored message and place; only the key is added here.
            c.enter(std::string(key->str()));
            return false;
        }
        map.insert_or_assign(std::string(key->str()), v);
    }
    out = std::move(map);
    return true;
}

}  // namespace wrenfold::config::toml_read
