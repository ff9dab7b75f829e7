/*
 * Builds compact JSON by appending to one string, either from single calls or from a whole Value
 * tree. Values and keys first pass through before_value, which finds out whether a comma is due
 * from a stack of flags, one per open container, and from whether a key was just written. The
 * caller must pair begin and end calls and, inside an object, write a key before its value.
 */
#include "json/src/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "json/src/number.hpp"
#include "json/src/utf8.hpp"

namespace json {

namespace {

// Bytes that end a run of plain text: the quote, the backslash, control characters and
// the first byte of every multi-byte sequence (checked, then taken into the run).
constexpr auto special = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

}  // namespace

// The bytes from run up to i are waiting to be copied in one append. A byte that needs replacing
// flushes them, writes its substitute and restarts the run just after itself: for a, newline, b
// the loop copies a, writes \n as two characters, sets run to 2, and the final append copies b.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* const data = s.data();
    std::size_t run = 0;  // start of the plain bytes not yet copied
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (!special[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t len = utf8_sequence(s, i); len != 0) {
                i += len;  // well-formed: stays in the run
                continue;
            }
            // One byte is skipped, not the whole broken sequence, so the next byte is judged
            // afresh: E2 82 78 gives two U+FFFD and then x.
            out.append(data + run, i - run);
            out += "\xEF\xBF\xBD";
            run = ++i;
            continue;
        }
        out.append(data + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(escaped, 6);
            }
        }
        run = ++i;
    }
    out.append(data + run, i - run);
    out += '"';
}

Writer::Writer() { out_.reserve(256); }

// For [1,2] the flag is 1 at the first value, so no comma is written and it drops to 0; the second
// value finds 0 and gets the comma. After a key the flag is left alone, because the key has
// already dealt with the comma. At top level there is no flag to look at.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (first_.back() == 0) out_ += ',';
        first_.back() = 0;
    }
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(1);
}

void Writer::end_object() {
    out_ += '}';
    // The parent's flag was cleared when this container began, so the next sibling gets its comma.
    first_.pop_back();
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(1);
}

void Writer::end_array() {
    out_ += ']';
    first_.pop_back();
}

void Writer::key(std::string_view k) {
    before_value();
    // Keys are mostly field names: plain text, copied whole.
    if (std::none_of(k.begin(), k.end(), [](char c) { return special[static_cast<unsigned char>(c)]; })) {
        out_ += '"';
        out_ += k;
        out_.append("\":", 2);
    } else {
        append_json_string(out_, k);
        out_ += ':';
    }
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
    before_value();
    // The longest results, such as -9223372036854775808, take 20 characters, so to_chars cannot
    // run out of room and ptr marks the end of the text.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::number(double d) {
    before_value();
    append_json_number(out_, d);
}

void Writer::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
}

void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

// Recurses through the same public methods a caller would use, so commas and keys follow one set
// of rules. The call depth grows with the nesting of the value.
void Writer::value(const Value& v) {
    struct Visit {
        Writer& w;
        void operator()(std::nullptr_t) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        void operator()(const Number& n) const {
            switch (n.kind) {
                case Number::Kind::Unsigned: w.unsigned_integer(n.u); break;
                case Number::Kind::Signed: w.integer(n.i); break;
                case Number::Kind::Float: w.number(n.f); break;
            }
        }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& a) const {
            w.begin_array();
            for (const auto& e : a) w.value(e);
            w.end_array();
        }
        void operator()(const Object& o) const {
            w.begin_object();
            for (const auto& [k, e] : o) {
                w.key(k);
                w.value(e);
            }
            w.end_object();
        }
    };
    std::visit(Visit{*this}, v.v);
}

std::string to_text(const Value& v) {
    Writer w;
    w.value(v);
    return w.take();
}

}  // namespace json
