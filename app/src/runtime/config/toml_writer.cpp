/*
 * Builds the file's text by walking the declared field tables and appending to a single string.
 * Section tables go through append_table, which sorts the ids, and append_section, which writes a
 * header and its lines; other fields go straight to append_line, which leaves the value's form to
 * an append_value overload. Declared order matters: a plain key written after a section header
 * would belong to that section, so WrenfoldConfig's plain fields have to come before its tables.
 */
#include "app/src/runtime/config/toml_writer.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "json/src/utf8.hpp"
#include "json/src/number.hpp"
#include "model/src/config/wrenfold_config_json.hpp"

namespace wrenfold::config {
namespace {

bool is_bare_key(std::string_view key) {
    // all_of is true for an empty range, so without this test an empty key would be written as
    // nothing instead of "".
    if (key.empty()) return false;
    // The ASCII ranges are spelled out, so the result does not depend on the locale.
    return std::all_of(key.begin(), key.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-';
    });
}

void append_float(std::string& out, double d) {
    // TOML has words for these values but JSON numbers do not, so they are handled before the JSON
    // formatter is reached. The sign of a NaN is not kept.
    if (std::isnan(d)) out += "nan";
    else if (std::isinf(d)) out += d < 0 ? "-inf" : "inf";
    else out += json::format_json_number(d);  // "80.0", "1e16": both valid TOML floats
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Lets to_toml choose between sections and plain lines at compile time.
template <class T>
struct IsTable : std::false_type {};
template <class S>
struct IsTable<SectionTable<S>> : std::true_type {};

void append_value(std::string& out, const std::string& s) { append_toml_string(out, s); }
// Appending the byte itself would add a character: 65 would come out as the letter A.
void append_value(std::string& out, std::uint8_t v) { out += std::to_string(v); }
void append_value(std::string& out, double d) { append_float(out, d); }
void append_value(std::string& out, bool b) { out += b ? "true" : "false"; }
// Written as a quoted string, the form in which the reader hands it to Distance::from_str.
void append_value(std::string& out, const Distance& d) { append_toml_string(out, d.to_string()); }
template <json::WordEnum E>
void append_value(std::string& out, E e) {
    append_toml_string(out, json::word(e));
}

// One or no element stays on the key's line; more are spread one per line.
template <json::WordEnum E>
void append_value(std::string& out, const std::vector<E>& list) {
    if (list.size() < 2) {
        out += '[';
        if (!list.empty()) append_value(out, list.front());
        out += ']';
        return;
    }
    out += "[\n";
    for (const E e : list) {
        out += "    ";
        append_value(out, e);
        // The last element gets a comma as well, which TOML allows in arrays.
        out += ",\n";
    }
    out += ']';
}

template <class M>
void append_line(std::string& out, std::string_view key, const M& value) {
    if constexpr (IsOptional<M>::value) {
        if (!value) return;  // TOML has no null: an unset value leaves no line
        // The second call sees the inner type and takes the other branch.
        append_line(out, key, *value);
    } else {
        append_toml_key(out, key);
        out += " = ";
        append_value(out, value);
        out += '\n';
    }
}

// Each part is quoted separately, so a dot inside an id does not add a level: gspro and a.b give
// [gspro."a.b"].
void append_header(std::string& out, std::initializer_list<std::string_view> keys) {
    out += "\n[";
    bool first = true;
    for (const auto k : keys) {
        if (!first) out += '.';
        first = false;
        append_toml_key(out, k);
    }
    out += "]\n";
}

// Writes the fields in declared order in one pass, but holds a calibration back by pointer until
// the plain keys are done. An empty calibration gets no header.
template <class S>
void append_section(std::string& out, std::string_view kind, const std::string& id, const S& section) {
    append_header(out, {kind, id});
    const Calibration* calibration = nullptr;
    std::string_view calibration_key;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = section.*(f.member);
                    if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Calibration>) {
                        // Only one pointer is kept, so a record can have one calibration field; a
                        // second would replace the first.
                        calibration = &m;
                        calibration_key = f.name;
                    } else {
                        append_line(out, f.name, m);
                    }
                }(),
                ...);
        },
        json::fields_of<S>());
    // A sub-table must follow every plain key of its section.
    if (calibration && !calibration->empty()) {
        append_header(out, {kind, id, calibration_key});
        // Keys are free text and are quoted where needed: 7.5 becomes "7.5", one key rather than
        // two nested ones.
        for (const auto& [key, value] : **calibration) append_line(out, key, value);
    }
}

template <class S>
void append_table(std::string& out, std::string_view kind, const SectionTable<S>& table) {
    // Sorted ids keep the file stable from one save to the next.
    std::vector<const std::pair<const std::string, S>*> entries;
    entries.reserve(table.size());
    for (const auto& entry : table) entries.push_back(&entry);
    // Pointers are sorted, so no section is copied. Ids compare as text, which puts "10" before
    // "2".
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) append_section(out, kind, entry->first, entry->second);
}

}  // namespace

void append_toml_key(std::string& out, std::string_view key) {
    if (is_bare_key(key)) out += key;
    else append_toml_string(out, key);
}

void append_toml_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, bytes from 0x80 up are negative and would miss the test below
        // without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = json::utf8_sequence(text, i);
            if (len == 0) {
                out += json::replacement_character;
                // Skipping a single byte lets decoding resume at the next one: the bytes FF 41
                // become U+FFFD followed by A.
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

std::string to_toml(const WrenfoldConfig& config) {
    std::string out;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& m = config.*(f.member);
                    if constexpr (IsTable<std::decay_t<decltype(m)>>::value) append_table(out, f.name, m);
                    else append_line(out, f.name, m);
                }(),
                ...);
        },
        json::fields_of<WrenfoldConfig>());
    return out;
}

}  // namespace wrenfold::config
