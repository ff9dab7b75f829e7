/*
 * Turns doubles into the shortest decimal text that reads back to the same value, and decimal text
 * into doubles. Writers settle the sign and the special values first, then reduce the magnitude to
 * digits and a power of ten, and differ in where they place the point, zeros or exponent. Parsing
 * checks the whole grammar before it converts, because the conversion does not report malformed
 * text.
 */
#include "json/src/number.hpp"
#include "json/src/ascii.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace json {
namespace {

// value == 0.<digits> would be awkward to work with; we keep ryu's convention instead:
// |value| == digits * 10^exponent, digits without leading or trailing zeros.
struct Shortest {
    char digits[24];
    int len = 0;
    int exponent = 0;

    std::string_view view() const { return {digits, static_cast<std::size_t>(len)}; }
};

Shortest split_scientific(const char* text) {
    // text looks like "d.ddde[+-]x" or "de[+-]x"
    Shortest s;
    const char* p = text;
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9' && s.len < static_cast<int>(sizeof s.digits)) s.digits[s.len++] = *p;
        ++p;
    }
    int exp10 = 0;
    if (*p == 'e') {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        while (*p >= '0' && *p <= '9') exp10 = exp10 * 10 + (*p++ - '0');
        if (negative) exp10 = -exp10;
    }
    while (s.len > 1 && s.digits[s.len - 1] == '0') --s.len;
    // The exponent read belongs to the first digit; counting from the last one lowers it by len -
    // 1. 1.25e3 gives digits 125 and exponent 3 - 3 + 1 = 1, as 125 * 10 = 1250.
    s.exponent = exp10 - s.len + 1;
    return s;
}

// Shortest digit string that reads back to |value| exactly; value is finite and not zero.
Shortest shortest(double value) {
    value = std::fabs(value);
    char buf[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *res.ptr = '\0';
    return split_scientific(buf);
#else
    // Tries 1 to 17 significant digits and takes the first text that reads back equal; 17 are
    // enough for any 64-bit float.
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, value);
        if (std::strtod(buf, nullptr) == value) return split_scientific(buf);
    }
    std::snprintf(buf, sizeof buf, "%.16e", value);
    return split_scientific(buf);
#endif
}

void append_positional(std::string& out, const Shortest& s) {
    const auto digits = s.view();
    const int kk = s.len + s.exponent;  // position of the decimal point
    // With digits 125, exponent 1 gives 1250, exponent -2 (kk 1) gives 1.25, and exponent -5 (kk
    // -2) gives 0.00125.
    if (s.exponent >= 0) {
        out += digits;
        out.append(static_cast<std::size_t>(s.exponent), '0');
    } else if (kk > 0) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    }
}

// True means the text is complete. On false a minus may already stand in out, so the caller adds
// only the magnitude. NaN returns before the sign is looked at and never shows one.
bool append_special(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    if (std::signbit(value)) out += '-';
    if (value == 0) {
        out += '0';
        return true;
    }
    return false;
}

}  // namespace

void append_plain(std::string& out, double value) {
    if (!append_special(out, value)) append_positional(out, shortest(value));
}

std::string format_plain(double value) {
    std::string out;
    append_plain(out, value);
    return out;
}

std::string format_plain_with_point(double value) {
    std::string out = format_plain(value);
    if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) out += '-';
    if (value == 0) {
        out += "0.0";
        return;
    }
    const Shortest s = shortest(value);
    const int len = s.len;
    const int kk = len + s.exponent;
    // kk - 1 is the power of ten of the first digit: 1e15 has kk 16 and is written out, 1e16 has
    // kk 17 and takes the exponent form.
    if (s.exponent >= 0 && kk <= 16) {
        out += s.view();
        out.append(static_cast<std::size_t>(s.exponent), '0');
        out += ".0";
    } else if (kk > -5 && kk <= 16) {
        // The exponent is negative here, so the text always gets a point. 1e-5 has kk -4 and gives
        // 0.00001; 1e-6 has kk -5 and goes to the exponent form.
        append_positional(out, s);
    } else {
        out += s.digits[0];
        if (len > 1) {
            out += '.';
            out += s.view().substr(1);
        }
        out += 'e';
        char buf[8];
        // kk - 1 lies between -324 and 308, so eight characters hold it; to_chars writes no plus
        // sign.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, kk - 1).ptr);
    }
}

std::string format_json_number(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

double decimal_to_double(std::string_view text) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = false;
    // from_chars takes a minus but no plus, so only the plus is skipped; the minus is noted for
    // the range error below, where the value is rebuilt.
    if (first != last && *first == '+') ++first;
    if (first != last && *first == '-') negative = true;
    auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on range errors; tell overflow from underflow
        // by the exponent's sign.
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
        if (negative) value = -value;
    }
    return value;
#else
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
#endif
}

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view body = text.substr(i);
    if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan")) return negative ? -std::nan("") : std::nan("");

    // One count covers both sides of the point, so 5. and .5 pass while a lone point or empty text
    // is refused.
    std::size_t digits = 0;
    std::size_t j = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++digits;
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && is_digit(body[j])) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (j != body.size()) return std::nullopt;

    // from_chars takes neither '+' nor a leading '.', so hand it a normalised copy.
    std::string normal;
    normal.reserve(body.size() + 2);
    if (negative) normal += '-';
    // A digit was counted, so body is not empty. -.5 becomes -0.5, using the two extra characters
    // reserved above.
    if (body[0] == '.') normal += '0';
    normal.append(body);
    return decimal_to_double(normal);
}

}  // namespace json
