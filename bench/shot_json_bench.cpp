// JSON write and read of a fully populated assembled shot.

#include <benchmark/benchmark.h>

#include <string>

#include "app/src/model/event.hpp"
#include "json/src/json.hpp"

namespace {

using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::event::ShotData;

ShotData full_shot() {
    ShotData s;
    s.actor = "mevo.0";
    s.shot_number = 42;
    s.ball = orvane::types::BallFlight{
        .launch_speed = Velocity::Mph(150.25),
        .launch_azimuth = -1.5,
        .launch_elevation = 12.75,
        .carry_distance = Distance::Yards(250.5),
        .total_distance = Distance::Yards(271.25),
        .roll_distance = Distance::Yards(20.75),
        .max_height = Distance::Feet(98.4),
        .flight_time = 6.42,
        .backspin_rpm = 2650,
        .sidespin_rpm = -310,
    };
    s.club = orvane::types::ClubData{
        .club_speed = Velocity::Mph(104.3),
        .club_speed_post = Velocity::Mph(80.1),
        .path = 2.1,
        .attack_angle = -1.25,
        .face_angle = 0.75,
        .dynamic_loft = 13.5,
        .smash_factor = 1.44,
        .swing_plane_horizontal = 4.5,
        .swing_plane_vertical = 58.25,
        .club_offset = Distance::Inches(0.4),
        .club_height = Distance::Millimeters(-3.5),
    };
    s.impact = orvane::types::FaceImpact{
        .lateral = Distance::Millimeters(-4.5),
        .vertical = Distance::Millimeters(2.25),
    };
    return s;
}

void BM_ShotDataToJson(benchmark::State& state) {
    const ShotData shot = full_shot();
    for (auto _ : state) {
        std::string text = json::to_json(shot);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ShotDataToJson);

void BM_ShotDataFromJson(benchmark::State& state) {
    const std::string text = json::to_json(full_shot());
    for (auto _ : state) {
        auto shot = json::from_text<ShotData>(text);
        if (!shot) {
            state.SkipWithError(shot.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_ShotDataFromJson);

}  // namespace
