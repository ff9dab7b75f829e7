#pragma once
// A pull reader over one JSON document. Record readers are written once against this
// interface and run over JSON text (TextCursor, with line and column in its errors) or
// over an already parsed value (ValueCursor, whose errors carry no position).
//
// Every operation returns false on failure and leaves the error in error(); the first
// failure ends the read.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/src/describe.hpp"
#include "json/src/error.hpp"
#include "json/src/value.hpp"

namespace json {

enum class Kind { Null, Bool, Number, String, Array, Object };

class Cursor {
public:
    virtual ~Cursor() = default;

    bool from_text() const { return from_text_; }

    // Kind of the next value, not consumed.
    virtual bool peek(Kind& kind) = 0;
    virtual bool take_null() = 0;
    virtual bool take_bool(bool& out) = 0;
    virtual bool take_number(Number& out) = 0;
    virtual bool take_string(std::string& out) = 0;
    virtual bool skip() = 0;
    // The whole next value, buffered; valid until the next operation on this cursor.
    virtual const Value* take_value() = 0;
    // Describes the next value for a type error, consuming it when it is a scalar.
    virtual bool take_unexpected(Unexpected& out) = 0;

    virtual bool enter_object() = 0;
    // Next key of the current object; has == false once the object has ended.
    virtual bool next_key(std::string& key, bool& has) = 0;
    virtual bool enter_array() = 0;
    // Whether the current array has another element; false once it has ended.
    virtual bool next_element(bool& has) = 0;
    // A record read in array form took `consumed` elements; the array must end here.
    virtual bool end_array(std::size_t consumed) = 0;

    // Records a data error (wrong type, range, missing or repeated field...).
    bool fail(std::string message);
    // Records a malformed-input error at the current place.
    bool fail_syntax(std::string message);
    // Records "invalid type: <next value>, expected <expected>".
    bool fail_type(std::string_view expected);
    // Gives an error produced elsewhere (a nested value read) this cursor's position.
    virtual void place(Error& error) const = 0;

    Error& error() { return error_; }
    const Error& error() const { return error_; }
    Error take_error() { return std::move(error_); }

protected:
    explicit Cursor(bool from_text) : from_text_(from_text) {}
    Error error_;

private:
    bool from_text_;
};

class TextCursor final : public Cursor {
public:
    static constexpr std::size_t max_depth = 128;

    explicit TextCursor(std::string_view input) : Cursor(true), in_(input) {}

    bool peek(Kind& kind) override;
    bool take_null() override;
    bool take_bool(bool& out) override;
    bool take_number(Number& out) override;
    bool take_string(std::string& out) override;
    bool skip() override;
    const Value* take_value() override;
    bool take_unexpected(Unexpected& out) override;
    bool enter_object() override;
    bool next_key(std::string& key, bool& has) override;
    bool enter_array() override;
    bool next_element(bool& has) override;
    bool end_array(std::size_t consumed) override;
    void place(Error& error) const override;

    // Only blanks may follow the value.
    bool finish();
    // Parses the next value whole.
    bool parse_value(Value& out);

private:
    bool at_end() const { return pos_ >= in_.size(); }
    char cur() const { return in_[pos_]; }
    bool skip_ws();  // returns !at_end()
    bool syntax_error(std::string message, bool at_peek);
    bool eof_error(std::string message);
    bool parse_any(Value* out);
    bool parse_ident(std::string_view rest);
    bool parse_string_into(std::string& out);
    bool parse_number(Number& out);
    bool parse_hex4(unsigned& out);
    bool push_depth();
    void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;

    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::vector<bool> first_;  // per open container: no element read yet
    Value buffer_;
};

class ValueCursor final : public Cursor {
public:
    // `skip` names one member (object) or element (array) of the root container that the
    // reader does not see: the tag of a tagged variant.
    static constexpr std::size_t no_skip = static_cast<std::size_t>(-1);
    explicit ValueCursor(const Value& root, std::size_t skip = no_skip)
        : Cursor(false), pending_(&root), root_skip_(skip) {}

    bool peek(Kind& kind) override;
    bool take_null() override;
    bool take_bool(bool& out) override;
    bool take_number(Number& out) override;
    bool take_string(std::string& out) override;
    bool skip() override;
    const Value* take_value() override;
    bool take_unexpected(Unexpected& out) override;
    bool enter_object() override;
    bool next_key(std::string& key, bool& has) override;
    bool enter_array() override;
    bool next_element(bool& has) override;
    bool end_array(std::size_t consumed) override;
    void place(Error&) const override {}

private:
    struct Frame {
        const Value* container;
        std::size_t index;
        std::size_t skip;
    };
    const Value* take();
    void advance(Frame& f);

    const Value* pending_;
    std::size_t root_skip_;
    bool root_entered_ = false;
    std::vector<Frame> frames_;
};

}  // namespace json
