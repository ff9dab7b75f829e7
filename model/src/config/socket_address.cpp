/*
 * Reads an address and port from text into bytes in network order. parse_socket_address picks the
 * form by the first character: a '[' leads to parse_v6, anything else to parse_v4, which parse_v6
 * also uses for a dotted ending. The helpers answer with false, and every failure becomes the same
 * error text, so a caller learns that the text is wrong but not where.
 */
#include "model/src/config/socket_address.hpp"

#include <charconv>
#include <cstring>
#include <optional>

namespace wrenfold::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
    // The cap of five digits keeps the sum at 99999 or less. Leading zeros count towards it:
    // "00080" is port 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Strict dotted quad: four decimal parts of 0 to 255, none empty, no leading zeros.
bool parse_v4(std::string_view text, std::uint8_t* out) {
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && is_digit(text[i])) {
            // Refuses at the second digit, so "0" alone passes and "01" does not.
            if (i > start && text[start] == '0') return false;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            // Tested after each digit, so a long run of digits stops before the value can
            // overflow.
            if (value > 255) return false;
            ++i;
        }
        if (i == start) return false;
        out[part] = static_cast<std::uint8_t>(value);
    }
    return i == text.size();
}

// The text form of RFC 4291: groups of one to four hex digits, at most one "::" standing for
// at least one zero group, optionally ending in a dotted quad.
bool parse_v6(std::string_view text, std::uint8_t* out) {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t n = 0;
    // The index in bytes where "::" stood; later groups are written right after it and moved to
    // the end below.
    std::optional<std::size_t> gap;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        gap = 0;
        i = 2;
    } else if (text.starts_with(":")) {
        return false;
    }
    // Without a gap the loop also runs on empty text, which then fails for its empty group; "::"
    // alone skips it.
    while (i < text.size() || !gap) {
        const std::size_t start = i;
        while (i < text.size() && hex_value(text[i]) >= 0) ++i;
        if (i < text.size() && text[i] == '.') {
            // The quad is read again from start, because its first part was just scanned as hex
            // digits. parse_v4 must reach the end of the text, so a quad can only come last.
            if (n + 4 > bytes.size() || !parse_v4(text.substr(start), &bytes[n])) return false;
            n += 4;
            break;
        }
        const std::size_t length = i - start;
        if (length == 0 || length > 4 || n + 2 > bytes.size()) return false;
        unsigned value = 0;
        for (std::size_t k = start; k < i; ++k) value = value * 16 + static_cast<unsigned>(hex_value(text[k]));
        bytes[n++] = static_cast<std::uint8_t>(value >> 8);
        bytes[n++] = static_cast<std::uint8_t>(value & 0xff);
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gap) return false;
            gap = n;
            ++i;
            // A text may end in "::" but not in a single ':', which the next branch refuses.
            if (i == text.size()) break;
        } else if (i == text.size()) {
            return false;
        }
    }
    if (gap) {
        if (n == bytes.size()) return false;
        // For "1::2", n is 4 and the gap 2: bytes 2 and 3 move to 14 and 15, then bytes 2 to 13
        // become zero. The two ranges can overlap, hence memmove.
        const std::size_t tail = n - *gap;
        std::memmove(&bytes[bytes.size() - tail], &bytes[*gap], tail);
        std::memset(&bytes[*gap], 0, bytes.size() - tail - *gap);
    } else if (n != bytes.size()) {
        return false;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return true;
}

}  // namespace

tl::expected<SocketAddressParts, std::string> parse_socket_address(std::string_view text) {
    const auto fail = [] { return tl::unexpected(std::string(invalid_socket_address)); };
    SocketAddressParts parts;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return fail();
        if (!parse_port(text.substr(close + 2), parts.port)) return fail();
        std::string_view host = text.substr(1, close - 1);
        if (const auto pct = host.find('%'); pct != std::string_view::npos) {
            const std::string_view scope = host.substr(pct + 1);
            host = host.substr(0, pct);
            if (scope.empty()) return fail();
            auto [end, ec] = std::from_chars(scope.data(), scope.data() + scope.size(), parts.scope);
            // The whole scope must be a number that fits 32 bits; an interface name is refused.
            if (ec != std::errc{} || end != scope.data() + scope.size()) return fail();
        }
        if (!parse_v6(host, parts.bytes.data())) return fail();
        parts.v6 = true;
        return parts;
    }
    // An IPv6 address without brackets fails here: "::1:80" leaves "::1" for parse_v4.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail();
    if (!parse_port(text.substr(colon + 1), parts.port)) return fail();
    if (!parse_v4(text.substr(0, colon), parts.bytes.data())) return fail();
    return parts;
}

}  // namespace wrenfold::config
