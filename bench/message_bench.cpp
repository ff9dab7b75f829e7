// JSON write and read of a ball_flight envelope, the message every shot sends to each
// WebSocket client.

#include <benchmark/benchmark.h>

#include <string>

#include "model/src/message.hpp"

namespace {

using orvane::units::Distance;
using orvane::units::Velocity;
namespace msg = wrenfold::message;

// Builds one fixed ball flight envelope and times writing it as JSON and reading it back, each in
// its own benchmark. The reading side gets its input from the same writer, so a change to the
// format that the reader does not follow ends that run with the reader's error.
msg::WrenfoldMessage ball_flight_message() {
    const orvane::types::BallFlight ball{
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
    return msg::WrenfoldMessage(msg::BallFlight{{"0b9e4f4c-3c1e-4c43-9d7e-5f0b5a1d2e77", 42}, ball})
        .with_actor("mevo.0")
        .with_device("FS M2-001234");
}

void BM_BallFlightMessageToJson(benchmark::State& state) {
    const msg::WrenfoldMessage message = ball_flight_message();
    for (auto _ : state) {
        std::string text = msg::to_json(message);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BallFlightMessageToJson);

void BM_BallFlightMessageFromJson(benchmark::State& state) {
    // Written once ahead of the loop, so the timing covers reading alone.
    const std::string text = msg::to_json(ball_flight_message());
    for (auto _ : state) {
        auto message = msg::read_message(text);
        if (!message) {
            state.SkipWithError(message.error().text().c_str());
            // SkipWithError marks the run as failed but does not leave a range-for loop, so the
            // break has to.
            break;
        }
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_BallFlightMessageFromJson);

}  // namespace
