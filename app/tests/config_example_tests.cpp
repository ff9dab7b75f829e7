// The example configuration beside the program is what a new user copies: it must show every
// section kind with every key its record declares, and load as the program loads it.

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "model/src/config/section_kind.hpp"
#include "model/src/config/validation.hpp"
#include "model/src/config/wrenfold_config_json.hpp"
#include "model/src/game_state.hpp"
#include "app/src/runtime/config/toml_reader.hpp"

namespace {

using namespace wrenfold::config;

std::string example_text() {
    std::ifstream in(WRENFOLD_EXAMPLE_CONFIG, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << WRENFOLD_EXAMPLE_CONFIG;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's rule: a line starting with "#: " is a setting left switched off; removing one
// "#: " switches it on. A second "#: " keeps a key off inside a section that is switched on.
// Here every such line is read switched on.
std::string switched_on(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        for (;;) {
            if (line.starts_with("#: ")) line.remove_prefix(3);
            else if (line == "#:") line = {};
            else break;
        }
        out.append(line).push_back('\n');
    }
    return out;
}

// The keys a record declares: the field descriptors its JSON and TOML forms are read by.
template <class Record>
std::set<std::string> declared_keys() {
    return std::apply([](const auto&... f) { return std::set<std::string>{std::string(f.name)...}; },
                      json::fields_of<Record>());
}

std::set<std::string> keys_of(const toml::table& table) {
    std::set<std::string> keys;
    for (const auto& [key, node] : table) keys.emplace(key.str());
    return keys;
}

// Names every key of `want` that `have` lacks and every key of `have` that `want` lacks.
void expect_same_keys(const std::set<std::string>& have, const std::set<std::string>& want, std::string_view where) {
    for (const auto& key : want)
        if (!have.contains(key)) ADD_FAILURE() << where << ": the key `" << key << "` is missing from the example";
    for (const auto& key : have)
        if (!want.contains(key)) ADD_FAILURE() << where << ": `" << key << "` is not a key the program reads";
}

TEST(ConfigExample, LoadsAsShippedAndSwitchedOn) {
    const std::string text = example_text();
    for (const auto& [form, body] : {std::pair{"as shipped", text}, std::pair{"switched on", switched_on(text)}}) {
        SCOPED_TRACE(form);
        const auto config = read_toml(body);
        ASSERT_TRUE(config) << config.error().text();
        const auto problem = check_config(*config);
        EXPECT_FALSE(problem) << problem->text_with_path();
        EXPECT_FALSE(check_section_count(section_count(*config)));
        // The Square ignores a calibration key that names no club.
        for (const auto& [key, square] : config->square) {
            if (!square.dot_bottom_to_face_centre_mm) continue;
            for (const auto& [club, mm] : *square.dot_bottom_to_face_centre_mm)
                EXPECT_TRUE(wrenfold::game_state::from_code(club)) << "square." << key << ": " << club;
        }
    }
}

TEST(ConfigExample, ShowsEveryKindWithExactlyTheKeysOfItsRecord) {
    const auto doc = toml::parse(switched_on(example_text()));
    expect_same_keys(keys_of(doc), declared_keys<WrenfoldConfig>(), "the top level");
    for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        const std::string table_name(Kind::name);
        const auto* table = doc[table_name].as_table();
        if (!table || table->empty()) {
            ADD_FAILURE() << "no [" << table_name << ".<key>] section in the example";
            return;
        }
        for (const auto& [key, node] : *table) {
            const std::string where = table_name + "." + std::string(key.str());
            const auto* section = node.as_table();
            if (!section) {
                ADD_FAILURE() << where << " is not a table";
                continue;
            }
            expect_same_keys(keys_of(*section), declared_keys<typename Kind::Section>(), where);
        }
    });
}

}  // namespace
