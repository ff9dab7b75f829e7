#pragma once
// Regular expressions for the tests, compiled in one place: <regex> costs seconds in every unit
// that instantiates it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold::testing {

// A shot id: a version 4 UUID, in lower case.
inline constexpr const char* kShotId = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// The whole match, then each group ("" for a group that took no part).
using Groups = std::vector<std::string>;

class Pattern {
public:
    explicit Pattern(const std::string& expression);  // ECMAScript, as std::regex
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // The groups when the whole text matches.
    std::optional<Groups> match(const std::string& text) const;
    // The groups of the first match within the text.
    std::optional<Groups> search(const std::string& text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace wrenfold::testing
