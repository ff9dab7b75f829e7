/*
 * Translates camera records between payload bytes and structs, and prints them for debugging.
 * Decoders check the length first and then read at fixed offsets, so a short payload gives an
 * error and not a partly filled record. CamConfig goes both ways: encode appends fields in the
 * order that decode finds them by offset, and the two must change together. CamImageAvail comes in
 * a short and a long form, told apart by its first byte.
 */
#include "kestrum/src/protocol/camera.hpp"

#include "kestrum/src/codec.hpp"
#include "kestrum/src/debug.hpp"
#include "kestrum/src/text.hpp"

namespace kestrum::protocol {

tl::expected<CamState, WireError> CamState::decode(ByteView payload) {
    // map runs the lambda only when the length check passed; otherwise the error goes through
    // untouched. The state is the second byte, and anything after it is ignored.
    return need(payload, 2, "CamState").map([](const PayloadReader& r) { return CamState{r.u8(1)}; });
}

std::string CamState::debug() const { return debug::Struct("CamState").field("state", state).finish(); }

Bytes CamConfig::encode() const {
    Bytes out;
    // Eight single bytes, 17 INT16s and two FLOAT40s: 8 + 34 + 10 = 52, the minimum that decode
    // asks for.
    out.reserve(52);
    const auto flag = [&](bool b) { out.push_back(b ? 1 : 0); };
    out.push_back(0x33);
    flag(dynamic_config);
    // Fields carry no tags or padding. Position alone identifies them, so resizing or moving one
    // shifts everything after it.
    write_int16(out, resolution_width);
    write_int16(out, resolution_height);
    write_int16(out, rotation);
    write_int16(out, ev);
    out.push_back(quality);
    out.push_back(framerate);
    out.push_back(streaming_framerate);
    write_int16(out, ringbuffer_pretime_ms);
    write_int16(out, ringbuffer_posttime_ms);
    out.push_back(raw_camera_mode);
    flag(fusion_camera_mode);
    // Five bytes, 19 to 23. The mantissa is truncated, so a value may come back from decode
    // slightly closer to zero.
    write_float40(out, raw_shutter_speed_max);
    write_int16(out, raw_ev_roi_x);
    write_int16(out, raw_ev_roi_y);
    write_int16(out, raw_ev_roi_width);
    write_int16(out, raw_ev_roi_height);
    write_int16(out, raw_x_offset);
    flag(raw_bin44);
    write_int16(out, raw_live_preview_write_interval_ms);
    write_int16(out, raw_y_offset);
    write_int16(out, buffer_sub_sampling_pre_trigger_div);
    write_int16(out, buffer_sub_sampling_post_trigger_div);
    write_float40(out, buffer_sub_sampling_switch_time_offset);
    write_int16(out, buffer_sub_sampling_total_buffer_size);
    write_int16(out, buffer_sub_sampling_pre_trigger_buffer_size);
    return out;
}

tl::expected<CamConfig, WireError> CamConfig::decode(ByteView payload) {
    // 52 is a minimum: a longer payload is accepted and its extra bytes are ignored.
    return need(payload, 52, "CamConfig").map([](const PayloadReader& r) {
        CamConfig c;
        c.dynamic_config = r.flag(1);
        c.resolution_width = r.i16(2);
        c.resolution_height = r.i16(4);
        c.rotation = r.i16(6);
        c.ev = r.i16(8);
        c.quality = r.u8(10);
        c.framerate = r.u8(11);
        c.streaming_framerate = r.u8(12);
        c.ringbuffer_pretime_ms = r.i16(13);
        c.ringbuffer_posttime_ms = r.i16(15);
        c.raw_camera_mode = r.u8(17);
        // Any non-zero byte reads as true, while encode writes exactly 1, so decoding and encoding
        // again can change this byte.
        c.fusion_camera_mode = r.flag(18);
        // The exponent is read at 19 and the mantissa at 21 to 23, which puts the next field at
        // 24.
        c.raw_shutter_speed_max = r.f40(19);
        c.raw_ev_roi_x = r.i16(24);
        c.raw_ev_roi_y = r.i16(26);
        c.raw_ev_roi_width = r.i16(28);
        c.raw_ev_roi_height = r.i16(30);
        c.raw_x_offset = r.i16(32);
        c.raw_bin44 = r.flag(34);
        c.raw_live_preview_write_interval_ms = r.i16(35);
        c.raw_y_offset = r.i16(37);
        c.buffer_sub_sampling_pre_trigger_div = r.i16(39);
        c.buffer_sub_sampling_post_trigger_div = r.i16(41);
        c.buffer_sub_sampling_switch_time_offset = r.f40(43);
        c.buffer_sub_sampling_total_buffer_size = r.i16(48);
        // Ends at 50 + 2 = 52, the length checked above, so no field here is filled from the
        // reader's 0 for bytes beyond the end.
        c.buffer_sub_sampling_pre_trigger_buffer_size = r.i16(50);
        return c;
    });
}

// Prints the fields in wire order, which lets the output be compared with a payload dump from left
// to right.
std::string CamConfig::debug() const {
    return debug::Struct("CamConfig")
        .field("dynamic_config", dynamic_config)
        .field("resolution_width", resolution_width)
        .field("resolution_height", resolution_height)
        .field("rotation", rotation)
        .field("ev", ev)
        .field("quality", quality)
        .field("framerate", framerate)
        .field("streaming_framerate", streaming_framerate)
        .field("ringbuffer_pretime_ms", ringbuffer_pretime_ms)
        .field("ringbuffer_posttime_ms", ringbuffer_posttime_ms)
        .field("raw_camera_mode", raw_camera_mode)
        .field("fusion_camera_mode", fusion_camera_mode)
        .field("raw_shutter_speed_max", raw_shutter_speed_max)
        .field("raw_ev_roi_x", raw_ev_roi_x)
        .field("raw_ev_roi_y", raw_ev_roi_y)
        .field("raw_ev_roi_width", raw_ev_roi_width)
        .field("raw_ev_roi_height", raw_ev_roi_height)
        .field("raw_x_offset", raw_x_offset)
        .field("raw_bin44", raw_bin44)
        .field("raw_live_preview_write_interval_ms", raw_live_preview_write_interval_ms)
        .field("raw_y_offset", raw_y_offset)
        .field("buffer_sub_sampling_pre_trigger_div", buffer_sub_sampling_pre_trigger_div)
        .field("buffer_sub_sampling_post_trigger_div", buffer_sub_sampling_post_trigger_div)
        .field("buffer_sub_sampling_switch_time_offset", buffer_sub_sampling_switch_time_offset)
        .field("buffer_sub_sampling_total_buffer_size", buffer_sub_sampling_total_buffer_size)
        .field("buffer_sub_sampling_pre_trigger_buffer_size", buffer_sub_sampling_pre_trigger_buffer_size)
        .finish();
}

std::string SensorAct::debug() const { return debug::Struct("SensorAct").field("payload", payload).finish(); }

std::string SensorActResp::debug() const { return debug::Struct("SensorActResp").field("payload", payload).finish(); }

std::optional<std::string> parse_null_padded_string(ByteView field) {
    // A field that is empty or starts with NUL gives no string at all, not an empty one. The
    // emptiness test must come first, since field[0] needs a byte to read.
    if (field.empty() || field[0] == 0) return std::nullopt;
    return lossy_text(up_to_nul(field));
}

tl::expected<CamImageAvail, WireError> CamImageAvail::decode(ByteView payload) {
    // The first byte selects the form, so there must be one before it is read.
    if (payload.empty()) return tl::unexpected(WireError::payload_too_short("CamImageAvail", 1, 0));
    CamImageAvail a;
    if (payload[0] != 0x42) {
        // The short form carries only the streaming bit; the other fields keep their defaults. A
        // payload of one byte is accepted and means not available.
        a.streaming_available = payload.size() > 1 && (payload[1] & 1) != 0;
        return a;
    }
    // Three leading bytes and two 32-byte text fields make 67. The separate name shows in an error
    // that the long form was the one cut short.
    auto r = need(payload, 67, "CamImageAvail(long)");
    if (!r) return tl::unexpected(r.error());
    a.streaming_available = (r->u8(1) & 1) != 0;
    a.fusion_available = (r->u8(2) & 1) != 0;
    // Shares byte 2 with the fusion bit: 0x02 means video only, 0x03 means both.
    a.video_available = (r->u8(2) & 2) != 0;
    // The two texts occupy bytes 3 to 34 and 35 to 66, both inside the 67 bytes already checked.
    a.streaming_timestamp = parse_null_padded_string(payload.subspan(3, 32));
    a.fusion_timestamp = parse_null_padded_string(payload.subspan(35, 32));
    return a;
}

// A timestamp that was absent prints as None, a present one as Some with the quoted text.
std::string CamImageAvail::debug() const {
    return debug::Struct("CamImageAvail")
        .field("streaming_available", streaming_available)
        .field("fusion_available", fusion_available)
        .field("video_available", video_available)
        .field("streaming_timestamp", streaming_timestamp)
        .field("fusion_timestamp", fusion_timestamp)
        .finish();
}

}  // namespace kestrum::protocol
