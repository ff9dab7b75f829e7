/*
 * Wraps std::regex behind a pointer to a type defined only here, and copies each match into plain
 * strings.
 */
#include "app/tests/support/pattern.hpp"

#include <regex>

namespace wrenfold::testing {

struct Pattern::Compiled {
    std::regex regex;
};

namespace {

Groups groups_of(const std::smatch& m) {
    Groups groups;
    // A group that took no part still adds "", so indices stay equal to group numbers.
    for (const auto& group : m) groups.push_back(group.str());
    return groups;
}

}  // namespace

Pattern::Pattern(const std::string& expression) : compiled_(std::make_unique<Compiled>(std::regex(expression))) {}
// Defaulted here because unique_ptr needs the complete Compiled to delete it.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<Groups> Pattern::match(const std::string& text) const {
    std::smatch m;
    if (!std::regex_match(text, m, compiled_->regex)) return std::nullopt;
    return groups_of(m);
}

std::optional<Groups> Pattern::search(const std::string& text) const {
    std::smatch m;
    if (!std::regex_search(text, m, compiled_->regex)) return std::nullopt;
    return groups_of(m);
}

}  // namespace wrenfold::testing
