#pragma once
// The JSON form of a raw payload.

#include "json/src/codec.hpp"
#include "model/src/message/raw_payload.hpp"

// Always one JSON string (the text form). Only text ever comes back: a string reads as Text,
// so bytes written as JSON return as their hex digits, and a cut payload with its mark.
template <>
struct json::Codec<wrenfold::message::RawPayload> {
    static bool read(Cursor& c, wrenfold::message::RawPayload& out);
    static void write(Writer& w, const wrenfold::message::RawPayload& v);
};
