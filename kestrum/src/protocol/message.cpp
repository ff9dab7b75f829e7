/*
 * Maps a raw frame to one typed record held in a variant, then names and prints whichever record
 * is there. The type id picks the record's decoder, and the wrap() overloads bring decoders that
 * can fail and those that cannot to a single result type. Frames that match no case are kept as
 * Unknown with their bytes instead of being rejected. Naming relies on a table that runs parallel
 * to the variant's alternatives, so a new record kind has to be added to both in the same
 * position.
 */
#include "kestrum/src/protocol/message.hpp"

#include <type_traits>

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"

namespace kestrum::protocol {

namespace {

using Result = tl::expected<Message, WireError>;

// Passes a decoder's error on, or moves its record into a Message. As the more specialised
// template it wins over the plain overload for a tl::expected argument, so an error is never
// itself taken for a record.
template <class T>
Result wrap(tl::expected<T, WireError> r) {
    if (!r) return tl::unexpected(std::move(r.error()));
    return Message(std::move(*r));
}

// Serves decoders that cannot fail and records built in place; the result always holds a value.
template <class T>
Result wrap(T v) {
    return Message(std::move(v));
}

// Gives the record its own bytes, so it does not depend on the frame's buffer staying alive.
Bytes copy(ByteView p) { return Bytes(p.begin(), p.end()); }

// Indexed by body.index(), so the order must be exactly that of Message::Body.
constexpr std::string_view kNames[] = {
    "AvrStatus",     "DspStatus",     "PiStatus",      "ConfigAck",      "ConfigNack",   "ModeAck",
    "Text",          "ModeSet",       "ParamValue",    "RadarCal",       "ConfigResp",   "AvrConfigResp",
    "DspQueryResp",  "DevInfoResp",   "ProdInfoResp",  "NetConfigResp",  "CalParamResp", "CalDataResp",
    "TimeSync",      "CamState",      "CamConfig",     "CamImageAvail",  "SensorActResp", "WifiScan",
    "FlightResult",  "FlightResultV1", "ClubResult",   "SpinResult",     "SpeedProfile", "TrackingStatus",
    "PrcData",       "ClubPrc",       "ShotText",      "DspDebug",       "Unknown",
};
// Catches a missing or surplus name only; two swapped names still compile and would mislabel
// messages.
static_assert(std::size(kNames) == std::variant_size_v<Message::Body>);

}  // namespace

Result Message::decode(const RawFrame& frame) {
    const ByteView p = frame.payload;
    switch (frame.type_id) {
        case 0xAA:
            switch (frame.src) {
                case BusAddr::Avr: return wrap(AvrStatus::decode(p));
                case BusAddr::Dsp: return wrap(DspStatus::decode(p));
                case BusAddr::Pi: return wrap(PiStatus::decode(p));
                case BusAddr::App: return wrap(Unknown{frame.type_id, frame.src, copy(p)});
            }
            // Reached when src equals none of the listed processors; the frame then becomes
            // Unknown at the end of the function.
            break;
        case 0x95: return wrap(ConfigAck::decode(p));
        // A refusal has the layout of ConfigAck, so that decoder is reused; the ConfigNack wrapper
        // is what keeps the two outcomes apart.
        case 0x94: return ConfigAck::decode(p).map([](ConfigAck a) { return Message(ConfigNack{a}); });
        case 0xB1:
            // Only the length is checked, and the payload's contents are discarded.
            return need(p, 3, "ModeAck").map([](const PayloadReader&) { return Message(ModeAck{}); });
        case 0xE3: return wrap(Text::decode(p));
        case 0xA5: return wrap(ModeSet::decode(p));
        case 0xBF: return wrap(ParamValue::decode(p));
        case 0xA4: return wrap(RadarCal::decode(p));
        case 0xA0: return wrap(ConfigResp::decode(p));
        case 0xA2: return wrap(AvrConfigResp::decode(p));
        case 0xC8: return wrap(DspQueryResp::decode(p));
        case 0xE7: return wrap(DevInfoResp::decode(p));
        case 0xFD: return wrap(ProdInfoResp::decode(p));
        case 0xDE: return wrap(NetConfigResp::decode(p));
        case 0xD1: return wrap(CalParamResp{copy(p)});
        case 0xD3: return wrap(CalDataResp::decode(p));
        case 0x9B: return wrap(TimeSync::decode(p));
        case 0x81: return wrap(CamState::decode(p));
        case 0x82: return wrap(CamConfig::decode(p));
        case 0x84: return wrap(CamImageAvail::decode(p));
        case 0x89: return wrap(SensorActResp::decode(p));
        case 0x87: return wrap(WifiScan{copy(p)});
        case 0xD4: return wrap(FlightResult::decode(p));
        case 0xE8: return wrap(FlightResultV1::decode(p));
        case 0xED: return wrap(ClubResult::decode(p));
        case 0xEF: return wrap(SpinResult::decode(p));
        case 0xD9: return wrap(SpeedProfile::decode(p));
        case 0xE9: return wrap(TrackingStatus::decode(p));
        case 0xEC: return wrap(PrcData::decode(p));
        case 0xEE: return wrap(ClubPrc::decode(p));
        case 0xE5: return wrap(ShotText::decode(p));
        case 0xF0: return wrap(DspDebug{copy(p)});
        default: break;
    }
    return wrap(Unknown{frame.type_id, frame.src, copy(p)});
}

std::string_view Message::kind_name() const { return kNames[body.index()]; }

std::string Message::debug() const {
    const std::string_view name = kind_name();
    return std::visit(
        [&](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            // The choice is made at compile time because the types named in these branches have no
            // debug() of their own; an ordinary if would fail to compile on m.debug().
            if constexpr (std::is_same_v<T, ConfigNack>) {
                return debug::tuple(name, m.ack.debug());
            } else if constexpr (std::is_same_v<T, WifiScan>) {
                return debug::Struct(name).field("payload", m.payload).finish();
            } else if constexpr (std::is_same_v<T, DspDebug>) {
                return debug::tuple(name, debug::value(m.payload));
            } else if constexpr (std::is_same_v<T, Unknown>) {
                return debug::Struct(name)
                    .field("type_id", m.type_id)
                    .raw("src", std::string(debug_name(m.src)))
                    .field("payload", m.payload)
                    .finish();
            } else {
                // A new alternative lands here by default and therefore needs a debug() member.
                return debug::tuple(name, m.debug());
            }
        },
        body);
}

}  // namespace kestrum::protocol
