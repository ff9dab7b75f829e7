/*
 * Provides the two sources that codecs read from: TextCursor parses JSON text as it goes, and
 * ValueCursor walks a Value that is already parsed. Both expect the same order of calls: peek,
 * then the matching take or enter, then next_key or next_element until has is false, with every
 * member or element consumed before the next is asked for. TextCursor keeps its place in pos_, and
 * ValueCursor in a stack of frames plus pending_, the one value waiting to be read. Failures are
 * returned as false, with the details in error_, so callers must stop at the first one.
 */
#include "json/src/cursor.hpp"
#include "json/src/ascii.hpp"

#include <cmath>

#include "json/src/number.hpp"
#include "json/src/utf8.hpp"

namespace json {

// ---------------------------------------------------------------- Cursor

bool Cursor::fail(std::string message) {
    // The error is stored first and then given a position by place, which each kind of cursor
    // supplies for itself.
    error_ = Error::data(std::move(message));
    place(error_);
    return false;
}

bool Cursor::fail_syntax(std::string message) {
    error_ = Error{Code::Syntax, std::move(message)};
    place(error_);
    return false;
}

// Consumes a scalar in order to name it in the message. If that value is itself malformed, its
// syntax error is kept and the type mismatch is not reported: an unclosed string where a number
// belongs gives an end-of-input error.
bool Cursor::fail_type(std::string_view expected) {
    Unexpected found;
    if (!take_unexpected(found)) return false;
    return fail(invalid_type(found, expected));
}

// ---------------------------------------------------------------- TextCursor

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Returns -1 for anything but a hex digit, so callers must test the sign before using the result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; the string parser makes sure of
// both. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}


}  // namespace

void TextCursor::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
    line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < in_.size(); ++i) {
        if (in_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    column = index - line_start;
}

void TextCursor::place(Error& error) const {
    // A position already set is kept, since it was taken closer to the cause.
    if (error.has_position()) return;
    position_of(pos_, error.line, error.column);
    if (error.line == 0) error.line = 1;
}

// With at_peek, the column is that of the unread byte at pos_ counted from 1, so a bad first byte
// is column 1; the cap keeps it inside the text. Without it, pos_ is reported as it stands, mostly
// just after bytes already consumed.
bool TextCursor::syntax_error(std::string message, bool at_peek) {
    error_ = Error{Code::Syntax, std::move(message)};
    position_of(at_peek ? std::min(pos_ + 1, in_.size()) : pos_, error_.line, error_.column);
    return false;
}

// Points at the end of the text, wherever pos_ stopped.
bool TextCursor::eof_error(std::string message) {
    error_ = Error{Code::Eof, std::move(message)};
    position_of(in_.size(), error_.line, error_.column);
    return false;
}

// Returns false when no byte is left. Callers must check this before cur(), and each picks its own
// end-of-input message.
bool TextCursor::skip_ws() {
    while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
    return pos_ < in_.size();
}

// Keeps depth_ below max_depth. Nested values are parsed by recursion, so without this limit a
// long run of opening brackets could exhaust the stack. The count goes down again wherever a
// container is closed.
bool TextCursor::push_depth() {
    if (depth_ + 1 >= max_depth) return syntax_error("recursion limit exceeded", true);
    ++depth_;
    return true;
}

// Judges by the first byte alone and consumes only whitespace. So "nul" passes as Null here and
// fails in take_null, and pos_ is left on the first byte, where the take and enter methods expect
// it.
bool TextCursor::peek(Kind& kind) {
    if (!skip_ws()) return eof_error("EOF while parsing a value");
    const char c = cur();
    switch (c) {
        case 'n': kind = Kind::Null; return true;
        case 't':
        case 'f': kind = Kind::Bool; return true;
        case '"': kind = Kind::String; return true;
        case '[': kind = Kind::Array; return true;
        case '{': kind = Kind::Object; return true;
        default:
            if (c == '-' || is_digit(c)) {
                kind = Kind::Number;
                return true;
            }
            return syntax_error("expected value", true);
    }
}

// Does not look at what follows the word: in "nullx" the null is accepted, and the x is refused by
// the next structural call or by finish.
bool TextCursor::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return eof_error("EOF while parsing a value");
        if (cur() != expected) return syntax_error("expected ident", true);
        ++pos_;
    }
    return true;
}

// Steps over the first byte unchecked, so peek must have reported Null.
bool TextCursor::take_null() {
    ++pos_;  // 'n'
    return parse_ident("ull");
}

// Any first byte other than t is taken to be f, which holds only after peek has reported Bool.
bool TextCursor::take_bool(bool& out) {
    if (cur() == 't') {
        ++pos_;
        out = true;
        return parse_ident("rue");
    }
    ++pos_;
    out = false;
    return parse_ident("alse");
}

// Walks the JSON number grammar first and converts afterwards, so out is written only when the
// whole number is valid.
bool TextCursor::parse_number(Number& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (cur() == '-') {
        negative = true;
        ++pos_;
        if (at_end()) return eof_error("EOF while parsing a value");
    }
    if (!is_digit(cur())) return syntax_error("invalid number", false);
    bool is_integer = true;
    // A leading zero must stand alone: 0 and 0.5 are fine, 01 is an error.
    if (cur() == '0') {
        ++pos_;
        if (!at_end() && is_digit(cur())) return syntax_error("invalid number", true);
    } else {
        while (!at_end() && is_digit(cur())) ++pos_;
    }
    if (!at_end() && cur() == '.') {
        is_integer = false;
        ++pos_;
        if (at_end()) return eof_error("EOF while parsing a value");
        if (!is_digit(cur())) return syntax_error("invalid number", true);
        while (!at_end() && is_digit(cur())) ++pos_;
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
        is_integer = false;
        ++pos_;
        if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
        if (at_end()) return eof_error("EOF while parsing a value");
        if (!is_digit(cur())) return syntax_error("invalid number", true);
        while (!at_end() && is_digit(cur())) ++pos_;
    }
    const std::string_view text = in_.substr(start, pos_ - start);
    if (is_integer) {
        // Integers that fit stay integers; larger ones become floats.
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (char c : text.substr(negative ? 1 : 0)) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, as the product could wrap. With magnitude
            // 1844674407370955161, a further digit 5 just fits and gives UINT64_MAX, while 6
            // counts as overflow.
            if (magnitude > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (!overflow) {
            if (!negative) {
                out = Number::of_unsigned(magnitude);
                return true;
            }
            if (magnitude == 0) {
                // An integer cannot carry the sign of -0, so it becomes a float.
                out = Number::of_float(-0.0);
                return true;
            }
            // One more than INT64_MAX is allowed because INT64_MIN has that magnitude. The
            // negation is done in unsigned arithmetic, where it cannot overflow.
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                out = Number::of_signed(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
        }
    }
    // Reached by fractions, exponents and integers that did not fit above. A finite result is
    // accepted even if rounded; infinity is an error.
    const double value = decimal_to_double(text);
    if (std::isinf(value)) return syntax_error("number out of range", false);
    out = Number::of_float(value);
    return true;
}

bool TextCursor::take_number(Number& out) { return parse_number(out); }

// Reads exactly four digits, in either case, starting just after the u. For 20AC, out ends as
// 0x20AC.
bool TextCursor::parse_hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return eof_error("EOF while parsing a string");
        const int h = hex_value(cur());
        if (h < 0) return syntax_error("invalid escape", false);
        out = out * 16 + static_cast<unsigned>(h);
        ++pos_;
    }
    return true;
}

// Expects pos_ on the opening quote and replaces what out held. On failure, out keeps the part
// decoded so far.
bool TextCursor::parse_string_into(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    for (;;) {
        // Copy the plain run at once.
        std::size_t run = pos_;
        // Stops at a quote, a backslash, a control character or any non-ASCII byte, since each
        // needs its own handling below.
        while (run < in_.size()) {
            const auto c = static_cast<unsigned char>(in_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(in_.substr(pos_, run - pos_));
        pos_ = run;
        if (at_end()) return eof_error("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(cur());
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) {
            return syntax_error("control character (\\u0000-\\u001F) found while parsing a string", true);
        }
        if (c >= 0x80) {
            // A length of 0 marks an invalid sequence. Valid bytes are copied unchanged, so
            // non-ASCII text in the result has been checked as UTF-8.
            const std::size_t len = utf8_sequence(in_, pos_);
            if (len == 0) return syntax_error("invalid unicode code point", true);
            out.append(in_.substr(pos_, len));
            pos_ += len;
            continue;
        }
        // backslash
        ++pos_;
        if (at_end()) return eof_error("EOF while parsing a string");
        const char e = cur();
        ++pos_;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!parse_hex4(cp)) return false;
                // A trailing surrogate is valid only as the second half of a pair, which is read
                // further down.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax_error("invalid unicode code point", false);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A leading surrogate needs a second escape. If the text stops where one could
                    // still begin, that is an end-of-input error. A single remaining byte that is
                    // not a backslash falls through, and the next test stops on it before looking
                    // at pos_ + 1.
                    if (pos_ + 1 >= in_.size()) {
                        if (at_end() || (pos_ + 1 == in_.size() && cur() == '\\'))
                            return eof_error("EOF while parsing a string");
                    }
                    if (cur() != '\\' || in_[pos_ + 1] != 'u')
                        return syntax_error("lone leading surrogate in hex escape", false);
                    pos_ += 2;
                    unsigned low = 0;
                    if (!parse_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return syntax_error("lone leading surrogate in hex escape", false);
                    // Each half gives ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return syntax_error("invalid escape", false);
        }
    }
}

bool TextCursor::take_string(std::string& out) { return parse_string_into(out); }

// With a null out, the value is fully checked but no tree is built, which is how skip works.
// Otherwise the result is assigned once the whole value has been read.
bool TextCursor::parse_any(Value* out) {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
        case Kind::Null:
            if (!take_null()) return false;
            if (out) *out = Value(nullptr);
            return true;
        case Kind::Bool: {
            bool b;
            if (!take_bool(b)) return false;
            if (out) *out = Value(b);
            return true;
        }
        case Kind::Number: {
            Number n;
            if (!take_number(n)) return false;
            if (out) *out = Value(n);
            return true;
        }
        case Kind::String: {
            std::string s;
            if (!take_string(s)) return false;
            if (out) *out = Value(std::move(s));
            return true;
        }
        case Kind::Array: {
            if (!enter_array()) return false;
            Array items;
            for (;;) {
                bool has;
                if (!next_element(has)) return false;
                if (!has) break;
                if (out) {
                    // The slot is added first, so the nested call writes straight into it. The
                    // pointer stays valid because items does not grow until that call returns.
                    items.emplace_back();
                    if (!parse_any(&items.back())) return false;
                } else if (!parse_any(nullptr)) {
                    return false;
                }
            }
            if (out) *out = Value(std::move(items));
            return true;
        }
        case Kind::Object: {
            if (!enter_object()) return false;
            Object members;
            for (;;) {
                std::string key;
                bool has;
                if (!next_key(key, has)) return false;
                if (!has) break;
                if (out) {
                    // Members keep their order in the text, and repeated keys are all kept;
                    // choosing between them is left to the reader.
                    members.emplace_back(std::move(key), Value{});
                    if (!parse_any(&members.back().second)) return false;
                } else if (!parse_any(nullptr)) {
                    return false;
                }
            }
            if (out) *out = Value(std::move(members));
            return true;
        }
    }
    return false;
}

bool TextCursor::skip() { return parse_any(nullptr); }

bool TextCursor::parse_value(Value& out) { return parse_any(&out); }

// The pointer refers to buffer_ and is good only until the next call, which clears it.
const Value* TextCursor::take_value() {
    buffer_ = Value{};
    if (!parse_any(&buffer_)) return nullptr;
    return &buffer_;
}

bool TextCursor::take_unexpected(Unexpected& out) {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
        case Kind::Null:
            if (!take_null()) return false;
            out = Unexpected::null();
            return true;
        case Kind::Bool: {
            bool b;
            if (!take_bool(b)) return false;
            out = Unexpected::boolean(b);
            return true;
        }
        case Kind::Number: {
            Number n;
            if (!take_number(n)) return false;
            out = Unexpected::number(n);
            return true;
        }
        case Kind::String: {
            std::string s;
            if (!take_string(s)) return false;
            out = Unexpected::string(s);
            return true;
        }
        // Arrays and objects are named without being entered, so pos_ stays on the opening bracket
        // and the error is placed there. Scalars have been consumed, so their errors are placed
        // after them.
        case Kind::Array: out = Unexpected::sequence(); return true;
        case Kind::Object: out = Unexpected::map(); return true;
    }
    return false;
}

bool TextCursor::enter_object() {
    // The depth check comes first, so a refused container leaves no entry in first_.
    if (!push_depth()) return false;
    ++pos_;
    first_.push_back(true);
    return true;
}

// On success pos_ is just past the colon, and the caller must read or skip the value before
// calling again. When has is false, the object has been closed and key is untouched.
bool TextCursor::next_key(std::string& key, bool& has) {
    if (!skip_ws()) return eof_error("EOF while parsing an object");
    if (cur() == '}') {
        ++pos_;
        first_.pop_back();
        --depth_;
        has = false;
        return true;
    }
    // first_ holds one flag per open container. A comma is required before every member except the
    // first.
    if (!first_.back()) {
        if (cur() != ',') return syntax_error("expected `,` or `}`", true);
        ++pos_;
        if (!skip_ws()) return eof_error("EOF while parsing a value");
    }
    // An empty object was closed above, so a brace here can only follow a comma, as in {"a":1,}.
    if (cur() == '}') return syntax_error("trailing comma", true);
    if (cur() != '"') return syntax_error("key must be a string", true);
    first_.back() = false;
    if (!parse_string_into(key)) return false;
    if (!skip_ws()) return eof_error("EOF while parsing an object");
    if (cur() != ':') return syntax_error("expected `:`", true);
    ++pos_;
    has = true;
    return true;
}

bool TextCursor::enter_array() {
    if (!push_depth()) return false;
    ++pos_;
    first_.push_back(true);
    return true;
}

// Unlike next_key, this does not look at the element itself. For "[,", it reports an element, and
// the peek that follows fails with "expected value".
bool TextCursor::next_element(bool& has) {
    if (!skip_ws()) return eof_error("EOF while parsing a list");
    if (cur() == ']') {
        ++pos_;
        first_.pop_back();
        --depth_;
        has = false;
        return true;
    }
    if (!first_.back()) {
        if (cur() != ',') return syntax_error("expected `,` or `]`", true);
        ++pos_;
        if (!skip_ws()) return eof_error("EOF while parsing a value");
        if (cur() == ']') return syntax_error("trailing comma", true);
    }
    first_.back() = false;
    has = true;
    return true;
}

// Closes an array whose reader has taken all it wants, without another next_element call. After
// two elements of [1,2,3] it fails with trailing characters, and [1,2,] gives trailing comma. The
// count is unused, since text does not reveal the total length in advance.
bool TextCursor::end_array(std::size_t) {
    if (!skip_ws()) return eof_error("EOF while parsing a list");
    if (cur() == ']') {
        ++pos_;
        first_.pop_back();
        --depth_;
        return true;
    }
    if (cur() == ',') {
        ++pos_;
        if (skip_ws() && cur() == ']') return syntax_error("trailing comma", true);
    }
    return syntax_error("trailing characters", true);
}

// To be called after the outermost value: only whitespace may remain.
bool TextCursor::finish() {
    if (skip_ws()) return syntax_error("trailing characters", true);
    return true;
}

// ---------------------------------------------------------------- ValueCursor

const Value* ValueCursor::take() {
    const Value* v = pending_;
    // Cleared so that a value can be read only once; a second peek then reports an error instead
    // of giving the same value again.
    pending_ = nullptr;
    return v;
}

bool ValueCursor::peek(Kind& kind) {
    if (!pending_) return fail("no value to read");
    // The numbers follow the order of the alternatives in Value's variant, so changing that order
    // means changing this switch.
    switch (pending_->v.index()) {
        case 0: kind = Kind::Null; break;
        case 1: kind = Kind::Bool; break;
        case 2: kind = Kind::Number; break;
        case 3: kind = Kind::String; break;
        case 4: kind = Kind::Array; break;
        default: kind = Kind::Object; break;
    }
    return true;
}

bool ValueCursor::take_null() {
    take();
    return true;
}

bool ValueCursor::take_bool(bool& out) {
    // Relies on peek having reported Bool, since std::get throws for any other alternative. The
    // number and string versions below depend on peek in the same way.
    out = std::get<bool>(take()->v);
    return true;
}

bool ValueCursor::take_number(Number& out) {
    out = std::get<Number>(take()->v);
    return true;
}

bool ValueCursor::take_string(std::string& out) {
    out = std::get<std::string>(take()->v);
    return true;
}

bool ValueCursor::skip() {
    take();
    return true;
}

const Value* ValueCursor::take_value() { return take(); }

bool ValueCursor::take_unexpected(Unexpected& out) {
    if (!pending_) return fail("no value to read");
    out = Unexpected::of(*take());
    return true;
}

// Steps over the entry to be left out. With skip 2, the indexes handed out are 0, 1, 3 and so on.
void ValueCursor::advance(Frame& f) {
    ++f.index;
    if (f.index == f.skip) ++f.index;
}

bool ValueCursor::enter_object() {
    // The entry to leave out applies only to the first container entered; nested ones are read
    // whole.
    const std::size_t skip = root_entered_ ? no_skip : root_skip_;
    root_entered_ = true;
    // advance runs only after an entry has been handed out, so skipping entry 0 has to be built
    // into the starting index.
    frames_.push_back(Frame{take(), skip == 0 ? 1u : 0u, skip});
    return true;
}

bool ValueCursor::next_key(std::string& key, bool& has) {
    Frame& f = frames_.back();
    const Object& obj = std::get<Object>(f.container->v);
    if (f.index >= obj.size()) {
        frames_.pop_back();
        has = false;
        return true;
    }
    key = obj[f.index].first;
    // Points into the container without copying, so the tree must stay alive and unchanged while
    // the cursor is in use.
    pending_ = &obj[f.index].second;
    advance(f);
    has = true;
    return true;
}

bool ValueCursor::enter_array() {
    const std::size_t skip = root_entered_ ? no_skip : root_skip_;
    root_entered_ = true;
    frames_.push_back(Frame{take(), skip == 0 ? 1u : 0u, skip});
    return true;
}

bool ValueCursor::next_element(bool& has) {
    Frame& f = frames_.back();
    const Array& arr = std::get<Array>(f.container->v);
    // Uses >= because advance can move the index one past the size when the left-out entry is the
    // last.
    if (f.index >= arr.size()) {
        frames_.pop_back();
        has = false;
        return true;
    }
    pending_ = &arr[f.index];
    advance(f);
    has = true;
    return true;
}

bool ValueCursor::end_array(std::size_t consumed) {
    const Frame f = frames_.back();
    const Array& arr = std::get<Array>(f.container->v);
    // The left-out entry does not count towards the reported length. For four elements with skip
    // 0, total is 3; after two reads the index is 3, still below 4, so the error reports length 3
    // against the 2 consumed.
    const std::size_t total = arr.size() - (f.skip < arr.size() ? 1 : 0);
    if (f.index < arr.size()) return fail(invalid_length(total, elements_in_sequence(consumed)));
    frames_.pop_back();
    return true;
}

}  // namespace json
