/*
 * Carries a configuration action through its JSON form, its log text, the checks made before it is
 * applied, and its application to a copy of the live configuration. Each function visits the
 * action's variant and treats the upserts of all section kinds alike through their Kind, which
 * names the table to work on.
 */
#include "model/src/message/config_action.hpp"

#include "json/src/json.hpp"
#include "model/src/config/debug.hpp"
#include "model/src/message/config_action_json.hpp"
#include "model/src/message/debug_text.hpp"

using BoxedAction = orvane::Box<wrenfold::message::ConfigAction>;

bool json::Codec<BoxedAction>::read(Cursor& c, BoxedAction& out) {
    return BoxCodec<wrenfold::message::ConfigAction>::read(c, out);
}

void json::Codec<BoxedAction>::write(Writer& w, const BoxedAction& v) {
    BoxCodec<wrenfold::message::ConfigAction>::write(w, v);
}

namespace wrenfold::message {
namespace {

// "struct variant ConfigAction::UpsertMevo" -> "UpsertMevo"
std::string_view variant_name(std::string_view json_name) {
    // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    return json_name.substr(json_name.rfind(':') + 1);
}

// One overload per alternative, with the template covering every upsert; std::visit does not
// compile if an alternative has none.
struct Debug {
    std::string operator()(const ReplaceAll& a) const {
        return std::string(variant_name(json::record_name<ReplaceAll>)) + " { config: " + config::debug(*a.config) + " }";
    }
    template <class Section>
    std::string operator()(const Upsert<Section>& a) const {
        return std::string(variant_name(json::record_name<Upsert<Section>>)) + " { index: " + debug_quoted(a.index) +
               ", section: " + config::debug(a.section) + " }";
    }
    std::string operator()(const Remove& a) const {
        return std::string(variant_name(json::record_name<Remove>)) + " { id: " + debug_quoted(a.id) + " }";
    }
};

}  // namespace

std::string to_json(const ConfigAction& action) { return json::to_json(action); }

tl::expected<ConfigAction, json::Error> read_action(std::string_view text) {
    return json::from_text<ConfigAction>(text);
}

std::string debug(const ConfigAction& action) { return std::visit(Debug{}, action); }

// A replacement is judged by its own sections alone, whatever is live. With 256 live sections, an
// upsert under a new key would make 257 and is refused, while one under an existing key passes.
std::optional<std::string> check_section_count(const ConfigAction& action, const config::WrenfoldConfig& live) {
    if (const auto* replace = std::get_if<ReplaceAll>(&action))
        return config::check_section_count(config::section_count(*replace->config));
    std::optional<std::string> refusal;
    std::visit(
        [&]<class A>(const A& a) {
            // Only upserts define Kind, so a removal falls through with no refusal.
            if constexpr (requires { typename A::Kind; }) {
                if (!(live.*A::Kind::table).contains(a.index))
                    refusal = config::check_section_count(config::section_count(live) + 1);
            }
        },
        action);
    return refusal;
}

std::optional<json::Error> check_values(const ConfigAction& action, const config::ConfigLimits& limits) {
    std::optional<json::Error> found;
    std::visit(
        [&]<class A>(const A& a) {
            if constexpr (std::is_same_v<A, ReplaceAll>) found = config::check_config(*a.config, limits);
            else if constexpr (requires { typename A::Kind; }) found = config::check_section(a.index, a.section, limits);
        },
        action);
    return found;
}

// Works on a copy, so `live` stays as it is and the result can be checked before anything takes
// effect.
config::WrenfoldConfig result_of(const ConfigAction& action, const config::WrenfoldConfig& live) {
    if (const auto* replace = std::get_if<ReplaceAll>(&action)) return *replace->config;
    config::WrenfoldConfig result = live;
    std::visit(
        [&]<class A>(const A& a) {
            if constexpr (requires { typename A::Kind; }) {
                (result.*A::Kind::table).insert_or_assign(a.index, a.section);
            } else if constexpr (std::is_same_v<A, Remove>) {
                // The id is split at its first dot, so a section key may contain dots itself:
                // "mevo.a.b" erases key "a.b" from the mevo table. Without a dot there is no table
                // name and nothing is erased.
                const auto dot = a.id.find('.');
                if (dot == std::string::npos) return;
                config::visit_section_kind(std::string_view(a.id).substr(0, dot),
                                           [&](auto kind) { (result.*decltype(kind)::table).erase(a.id.substr(dot + 1)); });
            }
        },
        action);
    return result;
}

// Needs the whole resulting configuration, because a conflict may lie between the new section and
// one that is already live.
std::optional<json::Error> check_result(const ConfigAction& action, const config::WrenfoldConfig& live) {
    return config::check_together(result_of(action, live));
}

}  // namespace wrenfold::message
