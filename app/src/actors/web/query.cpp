/*
 * Turns a query string into decoded pairs and reads unsigned numbers with an overflow check. Pairs
 * are split before they are decoded, so an escaped separator stays part of its text: "a%26b=1"
 * yields the name "a&b".
 */
#include "app/src/actors/web/query.hpp"

#include <limits>

#include "json/src/utf8.hpp"

namespace wrenfold::actors::web {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // Checked only once all bytes are together, because one character may span several escapes, as
    // in "%C3%A9".
    return json::utf8_replacing(out);
}

}  // namespace

FormPairs parse_form(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first '=' separates, so "a=b=c" gives "a" and "b=c".
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) pairs.emplace_back(decode(piece), std::string());
        else pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return pairs;
}

tl::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string("invalid digit found in string"));
    // The first fault in reading order is the one reported.
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. With 1844674407370955161 read so far, a
        // final 5 gives exactly the maximum and passes, while a final 6 lowers the bound by one
        // and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return tl::unexpected(std::string("number too large to fit in target type"));
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace wrenfold::actors::web
