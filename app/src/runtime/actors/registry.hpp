#pragma once
// The running actors by id, with the shutdown flag each was started with.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/runtime/actors/actor.hpp"
#include "app/src/runtime/actors/settings.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/bus/shutdown_flag.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::actors {

class Registry {
public:
    // How long a stopped actor may take to let go of its socket or device.
    static constexpr std::chrono::milliseconds kStopBound{3000};

    // The registry's lock may be followed by the configuration's, never the other way round;
    // an actor's stop() therefore must not register or remove actors.
    void register_actor(std::string id, std::unique_ptr<Actor> actor, bus::SharedShutdownFlag flag,
                        Settings settings = {});
    std::unique_ptr<Actor> remove_actor(const std::string& id);
    // Sets the actor's flag, stops it and waits for its thread within `bound`.
    void stop_actor(const std::string& id, std::chrono::milliseconds bound = kStopBound);
    // Sets every flag first, then waits for every thread, all within one `bound`; then the same
    // for the actors that stop last, within a `bound` of their own.
    void stop_all(std::chrono::milliseconds bound = kStopBound);
    // Offers the running actor `fresh`'s settings (Actor::adopt); when it takes them, they
    // become its settings. False when no actor has that id or it must be replaced.
    bool adopt(const std::string& id, Actor& fresh, Settings settings);
    // Tells the running actor that `successor` replaces it (Actor::hand_over_to); true when it
    // hands over what it holds.
    bool hand_over(const std::string& id, Actor& successor);
    // The settings the actor was started with; none when no actor has that id.
    std::optional<Settings> settings_of(const std::string& id) const;
    std::vector<std::string> actor_ids() const;

    // What the running actors have reported; their senders record into it.
    const std::shared_ptr<bus::ActorReports>& reports() const noexcept { return reports_; }

private:
    struct Entry {
        std::unique_ptr<Actor> actor;
        bus::SharedShutdownFlag flag;
        Settings settings;
    };

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    const std::shared_ptr<bus::ActorReports> reports_ = std::make_shared<bus::ActorReports>();
};

// One configured section made ready to start.
struct ResolvedActor {
    std::string id;    // table name, ".", section key
    std::string name;  // the section's name
    std::unique_ptr<Actor> actor;
    Settings settings;  // a running actor whose settings differ is restarted
    // Its settings follow other sections too (a GSPro link's routing follows the monitors
    // there are): a change scoped to another section reconsiders it.
    bool reads_other_sections = false;
};

// Every section the running system can serve, as actors ready to start; `mode` is the current
// shot mode (none when unknown). The app supplies it: only it knows every kind of actor.
using Resolver = std::function<std::vector<ResolvedActor>(const config::WrenfoldConfig& config,
                                                          std::optional<config::ShotDetectionMode> mode)>;

// Gives the actor a new shutdown flag and its bus ends (the receiver subscribed before the
// actor runs, or reading from `place` when given; the sender records into the registry's
// reports), starts it, then registers it under `id` with its settings. An actor whose start
// throws is reported as failing (log, alert, disconnected status) and not registered; false
// then.
bool start_actor(std::string id, std::unique_ptr<Actor> actor, const std::shared_ptr<state::SystemState>& state,
                 Registry& registry, const bus::ChannelSender& bus, Settings settings = {},
                 std::optional<bus::ChannelReceiver> place = std::nullopt);

}  // namespace wrenfold::actors
