#pragma once
// A broken invariant is a finding: print what differed and abort so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view a = {}, std::string_view b = {}) {
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n  first:  %.*s\n  second: %.*s\n",
                 static_cast<int>(what.size()), what.data(), static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

inline void same(std::string_view what, std::string_view a, std::string_view b) {
    if (a != b) fail(what, a, b);
}

}  // namespace fuzz
