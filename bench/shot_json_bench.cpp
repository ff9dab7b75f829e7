// JSON write and read of a fully populated assembled shot; beside it, when RapidJSON's
// headers are installed (Debian's rapidjson-dev), the same text written with RapidJSON.

#include <benchmark/benchmark.h>

#include <string>

#include "json/src/json.hpp"
#include "model/src/event.hpp"
#include "model/src/event_json.hpp"

#if __has_include(<rapidjson/writer.h>)
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
// Defined only when the header is found, so the comparison benchmark drops out of the build
// elsewhere and the others still compile.
#define WRENFOLD_HAVE_RAPIDJSON 1
#endif

namespace {

using orvane::units::Distance;
using orvane::units::Velocity;
using wrenfold::event::ShotData;

// Fills one shot with ball, club and impact data and times turning it into JSON and back. When
// RapidJSON is available, a handwritten writer produces the same text as a yardstick, and it is
// timed only after its output has matched the codec's exactly. All benchmarks share this one shot,
// so their times refer to the same data.
ShotData full_shot() {
    ShotData s;
    s.actor = "mevo.0";
    s.shot_number = 42;
    // The unit chosen for each value here has to agree with the suffix rapid_shot writes for it,
    // since that function takes the stored number and adds a fixed suffix without converting.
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

#ifdef WRENFOLD_HAVE_RAPIDJSON
// The same shot and the same text, written field by field with RapidJSON's writer: units
// as a number text and a suffix, like the codec does.
template <class W>
void rapid_unit(W& w, const char* key, double value, const char* suffix) {
    // Holds the number and its suffix together; the suffixes used here are at most three
    // characters long.
    char buf[48];
    // dtoa returns the end of the text and writes no terminator, so the length is taken from the
    // pointers. 250.5 with "yd" becomes "250.5yd", seven characters.
    char* end = rapidjson::internal::dtoa(value, buf);
    // For 80 dtoa gives "80.0"; dropping two characters leaves "80", and the suffix then
    // overwrites the old ending.
    if (end - buf > 2 && end[-2] == '.' && end[-1] == '0') end -= 2;  // whole values without ".0"
    while (*suffix) *end++ = *suffix++;
    w.Key(key);
    w.String(buf, static_cast<rapidjson::SizeType>(end - buf));
}

// Members are written in a fixed order with literal keys. A field added to the shot, renamed or
// moved in the codec's output must be changed here too, or the texts stop matching.
std::string rapid_shot(const ShotData& s) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    // Precondition: ball, club, impact and the optional fields read below are all set, as
    // full_shot leaves them. They are dereferenced without a check.
    const auto& b = *s.ball;
    const auto& c = *s.club;
    const auto& i = *s.impact;
    w.StartObject();
    w.Key("actor");
    w.String(s.actor.data(), static_cast<rapidjson::SizeType>(s.actor.size()));
    w.Key("shot_number");
    w.Uint(s.shot_number);
    w.Key("ball");
    w.StartObject();
    rapid_unit(w, "launch_speed", b.launch_speed->value, "mph");
    w.Key("launch_azimuth");
    // Plain numbers skip the trimming done in rapid_unit, so a whole value would keep its ".0"
    // here.
    w.Double(*b.launch_azimuth);
    w.Key("launch_elevation");
    w.Double(*b.launch_elevation);
    rapid_unit(w, "carry_distance", b.carry_distance->value, "yd");
    rapid_unit(w, "total_distance", b.total_distance->value, "yd");
    rapid_unit(w, "roll_distance", b.roll_distance->value, "yd");
    rapid_unit(w, "max_height", b.max_height->value, "ft");
    w.Key("flight_time");
    w.Double(*b.flight_time);
    w.Key("backspin_rpm");
    w.Int(*b.backspin_rpm);
    w.Key("sidespin_rpm");
    w.Int(*b.sidespin_rpm);
    w.EndObject();
    w.Key("club");
    w.StartObject();
    rapid_unit(w, "club_speed", c.club_speed->value, "mph");
    rapid_unit(w, "club_speed_post", c.club_speed_post->value, "mph");
    w.Key("path");
    w.Double(*c.path);
    w.Key("attack_angle");
    w.Double(*c.attack_angle);
    w.Key("face_angle");
    w.Double(*c.face_angle);
    w.Key("dynamic_loft");
    w.Double(*c.dynamic_loft);
    w.Key("smash_factor");
    w.Double(*c.smash_factor);
    w.Key("swing_plane_horizontal");
    w.Double(*c.swing_plane_horizontal);
    w.Key("swing_plane_vertical");
    w.Double(*c.swing_plane_vertical);
    rapid_unit(w, "club_offset", c.club_offset->value, "in");
    rapid_unit(w, "club_height", c.club_height->value, "mm");
    w.EndObject();
    w.Key("impact");
    w.StartObject();
    rapid_unit(w, "lateral", i.lateral->value, "mm");
    rapid_unit(w, "vertical", i.vertical->value, "mm");
    w.EndObject();
    w.EndObject();
    // Copies the buffer into a string, so the timed work ends in the same kind of result as
    // json::to_json.
    return std::string(out.GetString(), out.GetSize());
}

void BM_ShotDataToJsonRapidJson(benchmark::State& state) {
    const ShotData shot = full_shot();
    // Compared once, outside the timing. A difference of a single byte skips the benchmark and
    // reports both texts, because times for different output would not be comparable.
    if (const auto rapid = rapid_shot(shot), ours = json::to_json(shot); rapid != ours) {
        state.SkipWithError(("RapidJSON wrote another text: " + rapid + " against " + ours).c_str());
        return;
    }
    for (auto _ : state) {
        std::string text = rapid_shot(shot);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ShotDataToJsonRapidJson);
#endif

void BM_ShotDataFromJson(benchmark::State& state) {
    // The codec's own output is the input, made once so that writing is not timed.
    const std::string text = json::to_json(full_shot());
    for (auto _ : state) {
        auto shot = json::from_text<ShotData>(text);
        if (!shot) {
            state.SkipWithError(shot.error().text().c_str());
            // Leaves the loop on failure, as there is no shot to hand on.
            break;
        }
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_ShotDataFromJson);

}  // namespace
