#pragma once
// The shots a log or an alert names as in doubt ("3 shots may not have reached GSPro:
// mevo.0 #1-#2; openconnect_server.0 #7"), read back by monitor, so that a test can tell that
// every shot it lost was named, and whose it was.

#include <cstdint>
#include <map>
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

}  // namespace wrenfold::testing
