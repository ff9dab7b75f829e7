#pragma once
// The JSON form of the bus envelope: what the web server streams to every client.

#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "model/src/message.hpp"
#include "model/src/message/events_json.hpp"
#include "model/src/message/raw_payload_json.hpp"

template <>
struct json::RecordFields<wrenfold::message::WrenfoldMessage> {
    static constexpr std::string_view name = "struct WrenfoldMessage";
    static constexpr auto fields() {
        using R = wrenfold::message::WrenfoldMessage;
        return std::tuple{json::defaulted("actor", &R::actor),
                          json::optional("device", &R::device),
                          json::optional("raw_payload", &R::raw_payload),
                          json::required("event", &R::event)};
    }
};
