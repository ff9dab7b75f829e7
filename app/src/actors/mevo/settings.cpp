/*
 * Turns a config section whose fields may be missing into a complete settings value, filling each
 * gap separately so that a partly written section still works.
 */
#include "app/src/actors/mevo/settings.hpp"

#include "model/src/config/sections.hpp"

namespace wrenfold::actors::mevo {

using orvane::units::Distance;

// A value that is present wins even when it is zero: a track_pct of 0 stays 0 and does not become
// 80.
MevoSettings MevoSettings::from_section(const config::MevoSection& section) {
    return MevoSettings{
        .device =
            {
                .tee_height = section.tee_height.value_or(Distance::Inches(1.5)),
                .range = section.range.value_or(Distance::Feet(8)),
                .surface_height = section.surface_height.value_or(Distance::Inches(0)),
                .track_pct = section.track_pct.value_or(80),
                .ball_type = section.ball_type.value_or(1),
            },
        .use_estimated = section.use_estimated.value_or(true),
        .camera_mode = section.camera_mode.value_or(config::CameraMode::Standard),
    };
}

}  // namespace wrenfold::actors::mevo
