#pragma once
// The boxed configuration action's reader and writer, compiled once (config_action.cpp): a
// unit that reads or writes bus messages does not compile every configuration section.

#include "json/src/codec.hpp"
#include "model/src/message/config_action_fwd.hpp"
#include "orvane/src/box.hpp"

template <>
struct json::Codec<orvane::Box<wrenfold::message::ConfigAction>> {
    static bool read(Cursor& c, orvane::Box<wrenfold::message::ConfigAction>& out);
    static void write(Writer& w, const orvane::Box<wrenfold::message::ConfigAction>& v);
};
