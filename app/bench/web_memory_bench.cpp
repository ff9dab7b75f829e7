// Memory of the web server's state under shot traffic: resident size after 1000 full shots,
// after 100,000 more, and after 10,000 triggers that never finish. Run by hand:
//   build/app/bench/web_memory_bench

#include "app/src/runtime/state/mod.hpp"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/src/actors/web/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes give 10 MB. If
// the file cannot be read the result is 0.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bus::MessagePtr msg(message::WrenfoldEvent event) {
    return std::make_shared<const message::WrenfoldMessage>("mock_monitor.0", std::nullopt, std::move(event));
}

}  // namespace

int main() {
    log::set_filter("wrenfold=warn");
    const auto dir = std::filesystem::temp_directory_path() / ("wrenfold-memory-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto port = wrenfold::testing::free_port();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    config::WrenfoldConfig cfg;
    cfg.webserver["0"] = config::WebserverSection{"Web Server", bind};
    state::store::save_to(dir / "config.toml", cfg);
    auto [system, writer] = state::SystemState::create(dir / "config.toml");
    auto [tx, rx] = bus::make_channel();
    actors::web::WebActor actor(*net::SocketAddr::parse(bind));
    bus::BusSender sender("webserver.0", tx, bus::make_shutdown_flag());
    actor.start(system, sender, sender.subscribe());
    while (!wrenfold::testing::Socket::connect(port).valid()) std::this_thread::sleep_for(10ms);

    // Counts on across all calls of shots(), so no key repeats and each batch adds new shots
    // instead of updating old ones.
    std::uint32_t number = 0;
    auto shots = [&](int count, bool finish) {
        for (int i = 0; i < count; ++i) {
            ++number;
            // Adding to 100000000000 keeps the last group at the twelve digits a UUID needs:
            // number 1 gives 100000000001.
            const orvane::types::ShotKey key{"00000000-0000-4000-8000-" + std::to_string(100000000000 + number), number};
            orvane::types::BallFlight ball;
            ball.launch_speed = orvane::units::Velocity{orvane::units::VelocityUnit::Mps, 70};
            ball.carry_distance = orvane::units::Distance::Meters(200);
            ball.total_distance = orvane::units::Distance::Meters(220);
            ball.backspin_rpm = 3000;
            orvane::types::ClubData club;
            club.club_speed = orvane::units::Velocity{orvane::units::VelocityUnit::Mps, 45};
            club.face_angle = 1.5;
            tx.send(msg(message::ShotTrigger{key}));
            // Without finish the trigger stays alone, with no parts and no end, which is the
            // abandoned shot the last measurement is about.
            if (finish) {
                tx.send(msg(message::BallFlight{key, ball}));
                tx.send(msg(message::ClubPath{key, club}));
                tx.send(msg(message::FaceImpact{key, orvane::types::FaceImpact{}}));
                tx.send(msg(message::ShotFinished{key}));
            }
            // A hundred full shots are 500 messages, five each, so the receiver gets a pause well
            // before a long backlog builds up.
            if (i % 100 == 99) std::this_thread::sleep_for(2ms);  // the updater keeps up; no lag
        }
        // Time for the server to work off the last messages; measured earlier, the size would
        // include what is still queued.
        std::this_thread::sleep_for(300ms);
        // Hands freed heap pages back to the system, so the resident size shows memory in use
        // rather than what the allocator keeps for reuse.
        malloc_trim(0);
    };

    std::this_thread::sleep_for(300ms);
    // The baseline is settled and trimmed the same way as the later readings, or the first
    // difference would include start-up leftovers.
    malloc_trim(0);
    const double start = resident_mb();
    shots(1000, true);
    const double after_1000 = resident_mb();
    shots(100000, true);
    const double after_101000 = resident_mb();
    shots(10000, false);
    const double after_abandoned = resident_mb();
    // The limit is the largest 64-bit unsigned value, so the request itself cuts nothing off and
    // the size of the answer reflects the history the server gives out.
    const auto history = wrenfold::testing::get(port, "/api/shots?limit=18446744073709551615").body;
    // Each figure after the first is the growth since the previous reading, not since the start.
    std::printf("resident size: start %.2f MB; after 1000 full shots %+.2f MB; after 100,000 more %+.2f MB; "
                "after 10,000 abandoned triggers %+.2f MB\nhistory answer: %zu bytes\n",
                start, after_1000 - start, after_101000 - after_1000, after_abandoned - after_101000, history.size());
    actor.stop();
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove_all(dir);
    return 0;
}
