#include "json/src/writer.hpp"

#include "json/src/number.hpp"
#include "json/src/utf8.hpp"

namespace json {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence(s, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}

void Writer::end_object() {
    out_ += '}';
    first_.pop_back();
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    out_ += ']';
    first_.pop_back();
}

void Writer::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_ += ':';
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
    out_ += std::to_string(i);
}

void Writer::unsigned_integer(std::uint64_t u) {
    before_value();
    out_ += std::to_string(u);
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
