// Distance in its text form: formatting and parsing.

#include <benchmark/benchmark.h>

#include <string>

#include "orvane/src/units.hpp"

namespace {

using orvane::units::Distance;

// Times the two directions of Distance's text form apart: formatting 180.53 metres, and parsing
// "180.53m" back. DoNotOptimize makes each result count as used, so the compiler cannot drop the
// work.
void BM_DistanceToString(benchmark::State& state) {
    const Distance d = Distance::Meters(180.53);
    for (auto _ : state) {
        std::string text = d.to_string();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DistanceToString);

void BM_DistanceFromStr(benchmark::State& state) {
    for (auto _ : state) {
        auto d = Distance::from_str("180.53m");
        if (!d) {
            // A failed parse ends the run with its error.
            state.SkipWithError(d.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_DistanceFromStr);

}  // namespace
