#pragma once
// The system actor: keeps the game state from what arrives on the bus, and is the one
// component that applies configuration commands and brings the running actors in line.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/actors/actor.hpp"
#include "app/src/actors/start_signal.hpp"
#include "app/src/bus.hpp"
#include "app/src/message.hpp"
#include "app/src/state/game.hpp"
#include "app/src/state/mod.hpp"

namespace wrenfold::actors {

inline constexpr std::string_view system_log_target = "wrenfold::actors::system";
inline constexpr std::string_view system_actor_id = "system";

struct SystemTimings {
    // Longest sleep while the bus is quiet. A message, the shutdown flag or the bus closing
    // ends the sleep at once, so this only bounds a sleep that nothing needs to end; a
    // short one would cost wake-ups for nothing.
    std::chrono::milliseconds idle_wait{1000};
    std::chrono::milliseconds restart_pause{100};  // between stopping an actor and starting its successor
};

// What one reload did, each list in the order the actions were taken.
struct ConfigReloadOutcome {
    std::vector<std::string> restarted;
    std::vector<std::string> stopped;
    std::vector<std::string> started;
};

class SystemActor : public Actor {
public:
    // The actor and the receiving end of its start signal, which its thread sends first.
    static std::pair<std::unique_ptr<SystemActor>, StartSignalReceiver> create(
        state::game::GameStateWriter writer, std::shared_ptr<state::SystemState> state, bus::ChannelSender bus,
        SystemTimings timings = {});

    // Runs the actor on the thread "system". Works on the state it was created with; a second
    // call fails with FatalError.
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;

    struct Parts {
        state::game::GameStateWriter writer;
        std::shared_ptr<state::SystemState> state;
        bus::ChannelSender bus;
        StartSignalSender signal;
    };
    SystemActor(Parts parts, SystemTimings timings) : parts_(std::move(parts)), timings_(timings) {}

private:
    std::mutex mutex_;
    std::optional<Parts> parts_;  // taken by the first start
    SystemTimings timings_;
};

// Applies one configuration command, reloads, and publishes its config_outcome through
// `sender` (and an alert when the file could not be saved).
void handle_config_command(const message::ConfigCommand& command, const std::shared_ptr<state::SystemState>& state,
                           const bus::ChannelSender& bus, const bus::BusSender& sender, const SystemTimings& timings);

// Brings the registry in line with the current configuration: every actor (full reload,
// `scope` absent) or the one actor id `scope`. The system actor itself is never touched.
ConfigReloadOutcome apply_config_reload(const std::shared_ptr<state::SystemState>& state, const bus::ChannelSender& bus,
                                        const std::optional<std::string>& scope,
                                        std::chrono::milliseconds restart_pause);

}  // namespace wrenfold::actors
