#pragma once
// The Mevo actor: on its thread "device:<id>", one session after another with the device,
// waiting 1, 2, ... 15 s after each failed one, until the bus shuts the actor down.

#include <chrono>
#include <memory>
#include <string>

#include "app/src/actors/mevo/settings.hpp"
#include "app/src/runtime/actors/live.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "kestrum/src/timers.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::actors::mevo {

// Every duration the actor fixes; tests shorten them.
struct MevoTimings {
    std::chrono::milliseconds backoff_step{1000};  // the wait grows by this after each failure, 15 steps at most
    std::chrono::milliseconds stale{10000};        // no client event for this long ends a session
    std::chrono::milliseconds warmup{15000};       // camera warm-up before the fusion configuration
    std::chrono::milliseconds untaken{1000};       // shots the device began that no session could take: named once in it
    LimiterSettings limits;                         // alerts and the lines the device's traffic causes, per text
    kestrum::Timers client{};
};

// Where the Mevo is and what it is set to: what a save may change while the actor runs.
struct MevoTarget {
    net::SocketAddr address;
    MevoSettings settings;
    friend bool operator==(const MevoTarget&, const MevoTarget&) = default;
};

class MevoActor final : public ThreadActor {
public:
    bus::KindMask wakes_for() const override { return bus::kinds<message::SetDetectionMode>(); }
    MevoActor(net::SocketAddr address, MevoSettings settings, config::ShotDetectionMode mode, MevoTimings timings = {})
        : target_(std::make_shared<Live<MevoTarget>>(MevoTarget{address, std::move(settings)})),
          mode_(mode),
          timings_(timings) {}

    // New settings go to the running session: the device's configuration after the shot under
    // way; another address or camera mode closes the session once that shot has finished.
    bool adopt(Actor& fresh) override;

protected:
    std::string thread_name(const std::string& actor_id) const override { return "device:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;

private:
    std::shared_ptr<Live<MevoTarget>> target_;
    config::ShotDetectionMode mode_;
    MevoTimings timings_;
};

}  // namespace wrenfold::actors::mevo
