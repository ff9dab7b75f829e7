/*
 * Builds, shortens, prints and serializes the device input an event carries. The two factories
 * apply the byte limit and note the full length when they drop something, and bounded sends an
 * oversized payload through them again. The JSON writer relies on to_string for everything except
 * an uncut text.
 */
#include "model/src/message/raw_payload.hpp"

#include <utility>

#include "json/src/utf8.hpp"
#include "model/src/message/raw_payload_json.hpp"

namespace wrenfold::message {

RawPayload RawPayload::of_text(std::string_view text, std::size_t limit) {
    // A cut exactly at the limit could split a multi-byte character, so the cut may fall earlier.
    // With a limit of 4, "abc" followed by a two-byte character keeps 3 bytes and records 5 as the
    // full length.
    const std::size_t kept = json::utf8_cut(text, limit);
    RawPayload out{Text{std::string(text.substr(0, kept))}};
    if (kept < text.size()) out.cut_from = text.size();
    return out;
}

RawPayload RawPayload::of_bytes(std::span<const std::uint8_t> bytes, std::size_t limit) {
    // Bytes have no characters to keep whole, so this cut falls exactly at the limit.
    const std::size_t kept = bytes.size() <= limit ? bytes.size() : limit;
    RawPayload out{Binary{std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kept)}};
    if (kept < bytes.size()) out.cut_from = bytes.size();
    return out;
}

RawPayload bounded(RawPayload payload, std::size_t limit) {
    // An input of 10000 bytes, cut to 4096 and now bounded to 1000, still reports 10000 and not
    // 4096.
    auto cut = [&](RawPayload shorter) {
        // A payload cut before keeps the length of the input it came from.
        if (payload.cut_from) shorter.cut_from = payload.cut_from;
        return shorter;
    };
    if (auto* text = std::get_if<RawPayload::Text>(&payload.value)) {
        if (text->text.size() <= limit) return payload;
        return cut(RawPayload::of_text(text->text, limit));
    }
    const auto& bytes = std::get<RawPayload::Binary>(payload.value).bytes;
    if (bytes.size() <= limit) return payload;
    return cut(RawPayload::of_bytes(bytes, limit));
}

std::string to_string(const RawPayload& payload) {
    std::string out;
    if (const auto* text = std::get_if<RawPayload::Text>(&payload.value)) {
        out = text->text;
    } else {
        static constexpr char digits[] = "0123456789abcdef";
        const auto& bytes = std::get<RawPayload::Binary>(payload.value).bytes;
        out.reserve(bytes.size() * 2);
        for (const std::uint8_t b : bytes) {
            // High half first, two digits a byte: the value 10 becomes 0a.
            out += digits[b >> 4];
            out += digits[b & 0x0f];
        }
    }
    if (payload.cut_from) out += " ... (cut from " + std::to_string(*payload.cut_from) + " bytes)";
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
    // `out` may hold an earlier value whose mark must not stick to the new text. A mark inside the
    // string that was read stays ordinary text.
    out.cut_from.reset();
    return true;
}

void Codec<wrenfold::message::RawPayload>::write(Writer& w, const wrenfold::message::RawPayload& v) {
    const auto* text = std::get_if<wrenfold::message::RawPayload::Text>(&v.value);
    // An uncut text is written straight from the payload, without the copy that to_string makes.
    if (text && !v.cut_from) w.string(text->text);
    else w.string(wrenfold::message::to_string(v));
}

}  // namespace json
