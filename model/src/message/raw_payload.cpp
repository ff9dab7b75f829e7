#include "model/src/message/raw_payload.hpp"

#include "model/src/message/raw_payload_json.hpp"

namespace wrenfold::message {

std::string to_string(const RawPayload& payload) {
    if (const auto* text = std::get_if<RawPayload::Text>(&payload.value)) return text->text;
    static constexpr char digits[] = "0123456789abcdef";
    const auto& bytes = std::get<RawPayload::Binary>(payload.value).bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace wrenfold::message

namespace json {

bool Codec<wrenfold::message::RawPayload>::read(Cursor& c, wrenfold::message::RawPayload& out) {
    Kind k;
    if (!c.peek(k)) return false;
    if (k != Kind::String) return c.fail_type("a string");
    std::string text;
    if (!c.take_string(text)) return false;
    out.value = wrenfold::message::RawPayload::Text{std::move(text)};
    return true;
}

void Codec<wrenfold::message::RawPayload>::write(Writer& w, const wrenfold::message::RawPayload& v) {
    if (const auto* text = std::get_if<wrenfold::message::RawPayload::Text>(&v.value)) w.string(text->text);
    else w.string(wrenfold::message::to_string(v));
}

}  // namespace json
