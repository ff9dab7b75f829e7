/*
 * Builds the camera configurations from one common base. The start-up configuration is that base
 * at 1024 by 768; the two fusion modes take it at their own size and then overwrite some fields. A
 * field that a mode does not overwrite keeps its base value, so a change to the base reaches every
 * configuration that leaves the field alone.
 */
#include "app/src/actors/mevo/camera.hpp"

namespace wrenfold::actors::mevo {

namespace {

kestrum::protocol::CamConfig camera_config(int width, int height) {
    kestrum::protocol::CamConfig c;
    c.dynamic_config = true;
    // The fields are 16 bits wide, so sizes must stay within 32767; the largest used here is 1640.
    c.resolution_width = static_cast<std::int16_t>(width);
    c.resolution_height = static_cast<std::int16_t>(height);
    c.ringbuffer_pretime_ms = 1000;
    c.ringbuffer_posttime_ms = 4000;
    c.raw_shutter_speed_max = 0.0;
    c.buffer_sub_sampling_switch_time_offset = -1.0;
    c.raw_ev_roi_x = c.raw_ev_roi_y = c.raw_ev_roi_width = c.raw_ev_roi_height = -1;
    c.raw_x_offset = c.raw_live_preview_write_interval_ms = c.raw_y_offset = -1;
    c.buffer_sub_sampling_pre_trigger_div = c.buffer_sub_sampling_post_trigger_div = -1;
    c.buffer_sub_sampling_total_buffer_size = c.buffer_sub_sampling_pre_trigger_buffer_size = -1;
    c.quality = 80;
    c.framerate = 20;
    c.streaming_framerate = 1;
    return c;
}

}  // namespace

kestrum::protocol::CamConfig startup_camera() { return camera_config(1024, 768); }

std::optional<kestrum::protocol::CamConfig> warmup_camera(config::CameraMode mode) {
    if (mode == config::CameraMode::Fusion) {
        auto c = camera_config(1640, 1232);
        // Halves the base rate of 20; quality 80 and the 1000 and 4000 ms buffer times stay.
        c.framerate = 10;
        return c;
    }
    if (mode == config::CameraMode::RawFusion) {
        auto c = camera_config(640, 480);
        c.raw_shutter_speed_max = 1.0;
        c.ev = -5;
        // Shortens the buffer from 1000 ms before and 4000 ms after to 100 and 200, while the rate
        // rises from 20 to 180.
        c.ringbuffer_pretime_ms = 100;
        c.ringbuffer_posttime_ms = 200;
        c.raw_x_offset = 128;
        c.raw_live_preview_write_interval_ms = 500;
        c.quality = 0;
        c.framerate = 180;
        c.streaming_framerate = 0;
        c.raw_camera_mode = 7;
        c.fusion_camera_mode = true;
        return c;
    }
    return std::nullopt;
}

}  // namespace wrenfold::actors::mevo
