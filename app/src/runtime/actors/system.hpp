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

#include "app/src/runtime/actors/actor.hpp"
#include "app/src/runtime/actors/actor_thread.hpp"
#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/actors/start_signal.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/state/game.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors {

inline constexpr std::string_view system_log_target = "wrenfold::actors::system";
inline constexpr std::string_view system_actor_id = "system";

// What one reload did, each list in the order the actions were taken.
struct ConfigReloadOutcome {
    std::vector<std::string> restarted;
    std::vector<std::string> stopped;
    std::vector<std::string> started;
};

// What the system actor starts, stops and restarts actors with.
struct ActorHost {
    std::shared_ptr<state::SystemState> state;
    std::shared_ptr<Registry> registry;
    Resolver resolve;
    bus::ChannelSender bus;
};

class SystemActor : public Actor {
public:
    // The actor and the receiving end of its start signal, which its thread sends first.
    static std::pair<std::unique_ptr<SystemActor>, StartSignalReceiver> create(state::game::GameStateWriter writer,
                                                                                ActorHost host);

    // Runs the actor on the thread "system". Works on the state it was created with; a second
    // call fails with FatalError, and so does a thread that cannot be created.
    void start(std::shared_ptr<state::SystemState> state, bus::BusSender sender, bus::BusReceiver receiver) override;
    // The thread ends once its receiver reports shutdown.
    bool join_until(std::chrono::steady_clock::time_point deadline) override { return thread_.join_until(deadline); }

    // What it handles: the game state's changes and configuration commands.
    bus::KindMask wakes_for() const override {
        return bus::kinds<message::SetDetectionMode, message::PlayerInfo, message::ClubInfo, message::ConfigCommand>();
    }

    struct Parts {
        state::game::GameStateWriter writer;
        ActorHost host;
        StartSignalSender signal;
    };
    explicit SystemActor(Parts parts) : parts_(std::move(parts)) {}

private:
    std::mutex mutex_;
    std::optional<Parts> parts_;  // taken by the first start
    ActorThread thread_;
};

// Applies one configuration command, reloads, and publishes its config_outcome through
// `sender` (and an alert when the file could not be saved).
void handle_config_command(const message::ConfigCommand& command, const ActorHost& host, const bus::BusSender& sender);

// Brings the registry in line with the current configuration: every actor (full reload,
// `scope` absent) or the one actor id `scope`, with the running actors whose settings follow
// other sections (restarted when theirs differ). The system actor itself is never touched.
// A restarted actor's old thread has let go of what it held (the registry's stop waits for
// it) before its successor starts. The stopped actors go to `retired`, for the caller to
// release once the outcome is out: a stopped web server may still be answering the request
// that asked for this reload.
ConfigReloadOutcome apply_config_reload(const ActorHost& host, const std::optional<std::string>& scope,
                                        std::vector<std::unique_ptr<Actor>>& retired);

}  // namespace wrenfold::actors
