#pragma once
// A box travels as the value it holds.

#include "json/src/codec.hpp"
#include "orvane/src/box.hpp"

namespace json {

// Codec<Box<T>> is this unless a box declares its codec out of line and defines it with this.
template <class T>
struct BoxCodec {
    static bool read(Cursor& c, orvane::Box<T>& out) {
        if (out.valueless_after_move()) out = orvane::Box<T>();
        return Codec<T>::read(c, *out);
    }
    static void write(Writer& w, const orvane::Box<T>& v) {
        if (v.valueless_after_move()) w.null();
        else Codec<T>::write(w, *v);
    }
};

template <class T>
struct Codec<orvane::Box<T>, void> : BoxCodec<T> {};

}  // namespace json
