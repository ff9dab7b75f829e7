#pragma once
// The camera computer: its 26 settings, its state, sensor activation pass-through and the
// notice that images of a shot are available.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kestrum/src/bytes.hpp"
#include "kestrum/src/error.hpp"

namespace kestrum::protocol {

// Command 0x83.
struct CamConfigReq {
    Bytes encode() const { return {0x02, 0x01, 0x05}; }
    std::string debug() const { return "CamConfigReq"; }
    friend bool operator==(const CamConfigReq&, const CamConfigReq&) = default;
};

// 0x81 both ways.
struct CamState {
    std::uint8_t state = 0;
    Bytes encode() const { return {0x01, state}; }
    static tl::expected<CamState, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const CamState&, const CamState&) = default;
};

// 0x82 both ways: the camera's settings as one 52-byte record.
struct CamConfig {
    bool dynamic_config = false;
    std::int16_t resolution_width = 0;
    std::int16_t resolution_height = 0;
    std::int16_t rotation = 0;
    std::int16_t ev = 0;
    std::uint8_t quality = 0;
    std::uint8_t framerate = 0;
    std::uint8_t streaming_framerate = 0;
    std::int16_t ringbuffer_pretime_ms = 0;
    std::int16_t ringbuffer_posttime_ms = 0;
    std::uint8_t raw_camera_mode = 0;
    bool fusion_camera_mode = false;
    double raw_shutter_speed_max = 0;
    std::int16_t raw_ev_roi_x = 0;
    std::int16_t raw_ev_roi_y = 0;
    std::int16_t raw_ev_roi_width = 0;
    std::int16_t raw_ev_roi_height = 0;
    std::int16_t raw_x_offset = 0;
    bool raw_bin44 = false;
    std::int16_t raw_live_preview_write_interval_ms = 0;
    std::int16_t raw_y_offset = 0;
    std::int16_t buffer_sub_sampling_pre_trigger_div = 0;
    std::int16_t buffer_sub_sampling_post_trigger_div = 0;
    double buffer_sub_sampling_switch_time_offset = 0;
    std::int16_t buffer_sub_sampling_total_buffer_size = 0;
    std::int16_t buffer_sub_sampling_pre_trigger_buffer_size = 0;

    Bytes encode() const;
    static tl::expected<CamConfig, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const CamConfig&, const CamConfig&) = default;
};

// Command 0x90, sent exactly as stored.
struct SensorAct {
    Bytes payload;
    Bytes encode() const { return payload; }
    std::string debug() const;
    friend bool operator==(const SensorAct&, const SensorAct&) = default;
};

// 0x89, kept as it came.
struct SensorActResp {
    Bytes payload;
    static SensorActResp decode(ByteView payload) { return {Bytes(payload.begin(), payload.end())}; }
    std::string debug() const;
    friend bool operator==(const SensorActResp&, const SensorActResp&) = default;
};

// 0x84: which images of a shot are available (long form from first byte 0x42, 'B').
struct CamImageAvail {
    bool streaming_available = false;
    bool fusion_available = false;
    bool video_available = false;
    std::optional<std::string> streaming_timestamp;
    std::optional<std::string> fusion_timestamp;

    static tl::expected<CamImageAvail, WireError> decode(ByteView payload);
    std::string debug() const;
    friend bool operator==(const CamImageAvail&, const CamImageAvail&) = default;
};

// A NUL-padded text field: absent when it starts with NUL, else the text up to the first NUL.
std::optional<std::string> parse_null_padded_string(ByteView field);

}  // namespace kestrum::protocol
