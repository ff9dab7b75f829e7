#include "app/src/runtime/actors/system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/src/runtime/actors/line_limiter.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "app/src/runtime/state/mutations.hpp"
#include "json/src/overloaded.hpp"
#include "model/src/config/validation.hpp"
#include "model/src/message/config_action.hpp"

namespace wrenfold::actors {

using state::SystemState;

namespace {

using json::Overloaded;

class SystemLoop {
public:
    SystemLoop(SystemActor::Parts parts, bus::BusSender sender)
        : writer_(std::move(parts.writer)),
          host_(std::move(parts.host)),
          sender_(std::move(sender)) {}

    void handle(const message::WrenfoldMessage& message) {
        std::visit(
            Overloaded{
                [&](const message::SetDetectionMode& e) {
                    if (e.mode) writer_.set_mode(*e.mode);
                    if (e.handed) writer_.set_handed(*e.handed);
                },
                [&](const message::PlayerInfo& e) { writer_.set_player_info(e.player_info); },
                [&](const message::ClubInfo& e) { club_selected(e.club_info); },
                [&](const message::ConfigCommand& e) { handle_config_command(e, host_, sender_); },
                [](const auto&) {},
            },
            message.event);
    }

private:
    // The club decides the shot mode; the mode is published for the actors that follow it,
    // also when it did not change.
    void club_selected(const game_state::ClubInfo& info) {
        writer_.set_club_info(info);
        const auto mode = host_.state->config().snapshot().club_mode(info.club);
        writer_.set_mode(mode);
        sender_.send(message::WrenfoldMessage(message::SetDetectionMode{mode, std::nullopt}));
    }

    state::game::GameStateWriter writer_;
    ActorHost host_;
    bus::BusSender sender_;
};

void run(SystemActor::Parts parts, bus::BusSender sender, bus::BusReceiver receiver) {
    {
        // Start-up waits for this before it starts anything else; a start-up that stopped
        // waiting is no reason to stop.
        StartSignalSender signal = std::move(parts.signal);
        signal.send();
    }
    SystemLoop loop(std::move(parts), std::move(sender));
    for (;;) {
        auto polled = receiver.poll();
        if (polled.is_empty()) {
            wait_for_work(receiver, {}, std::nullopt);
            continue;
        }
        if (polled.is_shutdown()) return;
        loop.handle(*polled.message());
    }
}

}  // namespace

std::pair<std::unique_ptr<SystemActor>, StartSignalReceiver> SystemActor::create(state::game::GameStateWriter writer,
                                                                                 ActorHost host) {
    auto [signal, started] = start_signal();
    auto actor =
        std::make_unique<SystemActor>(Parts{std::move(writer), std::move(host), std::move(signal)});
    return {std::move(actor), std::move(started)};
}

void SystemActor::start(std::shared_ptr<SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    std::optional<Parts> parts;
    {
        std::lock_guard lock(mutex_);
        parts.swap(parts_);
    }
    if (!parts) throw FatalError("SystemActor::start() called more than once");
    auto spawned = ActorThread::spawn(
        std::string(system_actor_id),
        [parts = std::move(*parts), sender = std::move(sender), receiver = std::move(receiver)]() mutable {
            run(std::move(parts), std::move(sender), std::move(receiver));
        });
    if (!spawned) throw FatalError(fmt::format("failed to spawn system thread: {}", spawned.error()));
    thread_ = std::move(*spawned);
}

namespace {

// Configuration changes come from the network: their lines are limited per text, so a flood
// of posts (past the web server's own rate) cannot flood the log.
LineLimiter& reload_lines() {
    static LineLimiter lines;
    return lines;
}

// After a change: a section that is gone leaves no alert behind, and one that can work now
// no longer stands as unusable (an actor that starts for it has a fresh report anyway).
void settle_standing_alerts(const ActorHost& host) {
    const auto& reports = host.registry->reports();
    if (!reports) return;
    const auto config = host.state->config().snapshot();
    const auto configured = config::actor_names(config);
    std::unordered_set<std::string> unusable;
    for (const auto& section : config::unusable_sections(config)) unusable.insert(section.id);
    for (const auto& [id, keys] : reports->standing_keys()) {
        if (!configured.contains(id)) reports->forget_unstarted(id);
        else if (!unusable.contains(id)) reports->clear_standing_alert(id, bus::kUnusableSection);
    }
}

// Whether the table of a known kind holds `key`; an unknown kind is left to the mutation,
// which warns of it.
bool holds_section(const config::WrenfoldConfig& config, std::string_view kind, const std::string& key) {
    bool held = true;
    config::visit_section_kind(kind, [&](auto k) { held = (config.*decltype(k)::table).contains(key); });
    return held;
}

}  // namespace

void handle_config_command(const message::ConfigCommand& command, const ActorHost& host, const bus::BusSender& sender) {
    if (command.action.valueless_after_move()) return;
    auto& live = host.state->config();
    // The web route refuses these first; a command from elsewhere is held to the same rules.
    auto refusal = message::check_section_count(*command.action, live.snapshot());
    if (!refusal)
        if (auto problem = message::check_values(*command.action)) refusal = problem->text_with_path();
    if (refusal) {
        reload_lines().line(log::Level::Warn, system_log_target, "config update refused: {}", text::escape_for_log(*refusal));
        sender.send(message::WrenfoldMessage(
            message::Alert{orvane::message::Severity::Warn, fmt::format("configuration refused: {}", *refusal)}));
        sender.send(message::WrenfoldMessage(message::ConfigOutcome{command.request_id, {}, {}, {}}));
        return;
    }
    state::store::SaveResult saved;
    std::optional<std::string> scope;  // none: the whole configuration
    bool unchanged = false;
    const bool apply =
        std::visit(Overloaded{
                       [&](const message::ReplaceAll& a) {
                           saved = live.replace(*a.config);
                           return true;
                       },
                       [&]<class S>(const message::Upsert<S>& u) {
                           saved = live.update(state::store::upsert(u.index, u.section));
                           scope = u.actor_id();
                           return true;
                       },
                       [&](const message::Remove& r) {
                           const auto dot = r.id.find('.');
                           if (dot == std::string::npos) {
                               reload_lines().line(log::Level::Warn, system_log_target, "config remove: invalid id '{}'",
                                                   text::escape_for_log(r.id, text::kLogNameBytes));
                               return false;
                           }
                           const auto kind = r.id.substr(0, dot);
                           const auto key = r.id.substr(dot + 1);
                           // Removing what is not there must not rewrite the file: that would
                           // drop the user's comments for nothing. Only this thread changes the
                           // configuration once the program runs, so the check still holds.
                           if (!holds_section(live.snapshot(), kind, key)) {
                               unchanged = true;
                               return false;
                           }
                           saved = live.update(state::store::remove(kind, key));
                           scope = r.id;
                           return true;
                       },
                   },
                   *command.action);
    if (unchanged) {
        sender.send(message::WrenfoldMessage(message::ConfigOutcome{command.request_id, {}, {}, {}}));
        return;
    }
    if (!apply) return;
    if (!saved) {
        // The change holds in memory; the user must learn that it will not survive a restart.
        sender.send(message::WrenfoldMessage(message::Alert{
            orvane::message::Severity::Error, fmt::format("could not save configuration: {}", saved.error().text())}));
    }
    std::vector<std::unique_ptr<Actor>> retired;
    auto outcome = apply_config_reload(host, scope, retired);
    settle_standing_alerts(host);
    sender.send(message::WrenfoldMessage(message::ConfigOutcome{
        command.request_id, std::move(outcome.restarted), std::move(outcome.stopped), std::move(outcome.started)}));
    // Released only now, each joined within its bound.
    retired.clear();
}

ConfigReloadOutcome apply_config_reload(const ActorHost& host, const std::optional<std::string>& scope,
                                        std::vector<std::unique_ptr<Actor>>& retired) {
    const auto& state = host.state;
    Registry& registry = *host.registry;
    std::unordered_map<std::string, ResolvedActor> fresh;
    for (auto& resolved : host.resolve(state->config().snapshot(), state->game().mode())) {
        auto id = resolved.id;
        fresh.insert_or_assign(std::move(id), std::move(resolved));
    }
    const auto running = registry.actor_ids();
    ConfigReloadOutcome outcome;

    const auto stop_and_remove = [&](const std::string& id) {
        registry.stop_actor(id);
        if (auto actor = registry.remove_actor(id)) retired.push_back(std::move(actor));
    };
    // Restarted when what resolution makes of its section now differs from what it runs with.
    const auto needs_restart = [&](const std::string& id) {
        const auto current = registry.settings_of(id);
        return current && !(*current == fresh.at(id).settings);
    };
    const auto start_fresh = [&](const std::string& id, std::optional<bus::ChannelReceiver> place = std::nullopt) {
        auto node = fresh.extract(id);
        start_actor(id, std::move(node.mapped().actor), state, registry, host.bus, std::move(node.mapped().settings),
                    std::move(place));
    };
    // An actor that can take its new settings where it runs keeps what it holds (a GSPro link
    // its connection and the shots it has open); it is reported as restarted all the same.
    // Otherwise its successor reads the bus from before the stop, and takes over from where
    // the stopped one left off when that one hands its place over.
    const auto restart = [&](const std::string& id) {
        auto& next = fresh.at(id);
        if (!registry.adopt(id, *next.actor, next.settings)) {
            std::optional<bus::ChannelReceiver> place = host.bus.subscribe(next.actor->wakes_for());
            if (!registry.hand_over(id, *next.actor)) place.reset();
            stop_and_remove(id);
            start_fresh(id, std::move(place));
        }
        outcome.restarted.push_back(id);
    };

    if (!scope) {
        for (const auto& id : running) {
            if (id == system_actor_id || fresh.contains(id)) continue;
            reload_lines().line(log::Level::Info, system_log_target, "config reload: stopping removed actor '{}'", id);
            stop_and_remove(id);
            outcome.stopped.push_back(id);
        }
        for (const auto& id : running) {
            if (id == system_actor_id || !fresh.contains(id) || !needs_restart(id)) continue;
            reload_lines().line(log::Level::Info, system_log_target, "config reload: restarting '{}'", id);
            restart(id);
        }
        const std::unordered_set<std::string> was_running(running.begin(), running.end());
        std::vector<std::string> new_ids;
        for (const auto& [id, actor] : fresh)
            if (!was_running.contains(id)) new_ids.push_back(id);
        for (const auto& id : new_ids) {
            reload_lines().line(log::Level::Info, system_log_target, "config reload: starting new actor '{}'", id);
            start_fresh(id);
            outcome.started.push_back(id);
        }
        return outcome;
    }

    const std::string& id = *scope;
    const bool is_running = std::find(running.begin(), running.end(), id) != running.end();
    const bool configured = fresh.contains(id);
    if (is_running && configured) {
        if (needs_restart(id)) {
            reload_lines().line(log::Level::Info, system_log_target, "config reload (scoped): restarting '{}'", id);
            restart(id);
        }
    } else if (configured) {
        reload_lines().line(log::Level::Info, system_log_target, "config reload (scoped): starting new actor '{}'", id);
        start_fresh(id);
        outcome.started.push_back(id);
    } else if (is_running) {
        reload_lines().line(log::Level::Info, system_log_target, "config reload (scoped): stopping removed actor '{}'", id);
        stop_and_remove(id);
        outcome.stopped.push_back(id);
    }
    // A monitor added or removed changes what a GSPro link routes to: the actors whose
    // settings follow other sections are reconsidered, and restarted only when theirs differ.
    for (const auto& other : running) {
        if (other == id || other == system_actor_id) continue;
        const auto it = fresh.find(other);
        if (it == fresh.end() || !it->second.reads_other_sections || !needs_restart(other)) continue;
        reload_lines().line(log::Level::Info, system_log_target, "config reload (scoped): restarting '{}'", other);
        restart(other);
    }
    return outcome;
}

}  // namespace wrenfold::actors
