#pragma once
// The shots a log or an alert names as in doubt ("3 shots may not have reached GSPro:
// mevo.0 #1-#2; openconnect_server.0 #7"), read back by monitor, so that a test can tell that
// every shot it lost was named, and whose it was. Shots a device began that could not be taken
// have no numbers: their texts are read back as counts.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wrenfold::testing {

using NamedShots = std::map<std::string, std::set<std::uint32_t>>;

// Every shot named after `happened` in `text` (any number of lines or alert texts).
inline NamedShots named_in_doubt(std::string_view text, std::string_view happened = "may not have reached GSPro") {
    NamedShots named;
    const std::string marker = std::string(happened) + ": ";
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        std::size_t i = at + marker.size();
        const auto number = [&](std::uint32_t& n) {
            if (i >= text.size() || text[i] != '#') return false;
            std::size_t end = ++i;
            n = 0;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') n = n * 10 + (text[end++] - '0');
            const bool any = end > i;
            i = end;
            return any;
        };
        for (;;) {  // "monitor #a-#b, #c" and "; " before the next monitor
            const std::size_t blank = text.find(' ', i);
            if (blank == std::string_view::npos) break;
            auto& set = named[std::string(text.substr(i, blank - i))];
            i = blank + 1;
            for (;;) {
                std::uint32_t first = 0, last = 0;
                if (!number(first)) break;
                last = first;
                if (text.substr(i, 1) == "-") {
                    ++i;
                    if (!number(last)) break;
                }
                for (std::uint64_t n = first; n <= last; ++n) set.insert(static_cast<std::uint32_t>(n));
                if (text.substr(i, 2) != ", ") break;
                i += 2;
            }
            if (text.substr(i, 2) != "; ") break;
            i += 2;
        }
    }
    return named;
}

// "3 shots the device began during the handshake (1) and the disarm (2) could not be taken and
// may be lost: mevo.0", read back.
struct NamedUntaken {
    std::uint64_t shots = 0;
    std::map<std::string, std::uint64_t> during;  // by what ran when they began
    std::string monitor;
};

inline std::optional<NamedUntaken> named_untaken(std::string_view text) {
    constexpr std::string_view began = " the device began during ", end = " could not be taken and may be lost: ";
    const auto b = text.find(began), e = text.find(end);
    const auto blank = text.find(' ');
    if (b == std::string_view::npos || e == std::string_view::npos || blank == 0 || blank > b) return std::nullopt;
    NamedUntaken named;
    for (const char c : text.substr(0, blank)) {
        if (c < '0' || c > '9') return std::nullopt;
        named.shots = named.shots * 10 + static_cast<std::uint64_t>(c - '0');
    }
    named.monitor = std::string(text.substr(e + end.size()));
    std::string_view list = text.substr(b + began.size(), e - b - began.size());
    if (list.find('(') == std::string_view::npos) {
        named.during[std::string(list)] = named.shots;
        return named;
    }
    // "a (1), b (2) and c (3)"
    while (!list.empty()) {
        const auto open = list.find(" ("), close = list.find(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
        std::uint64_t n = 0;
        for (const char c : list.substr(open + 2, close - open - 2)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        named.during[std::string(list.substr(0, open))] += n;
        list.remove_prefix(close + 1);
        if (list.starts_with(", ")) list.remove_prefix(2);
        else if (list.starts_with(" and ")) list.remove_prefix(5);
    }
    return named;
}

}  // namespace wrenfold::testing
