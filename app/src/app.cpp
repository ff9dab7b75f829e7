#include "app/src/app.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/src/resolution.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/src/runtime/state/mutations.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "model/src/config/validation.hpp"
#include "ui/src/log.hpp"
#include "ui/src/net.hpp"
#include "ui/src/platform/frontend.hpp"

namespace wrenfold::app {

namespace {

// SIGINT and SIGTERM, blocked in every thread and taken by the main thread's wait. Installed
// before the first thread starts, so every thread inherits the mask.
class InterruptListener {
public:
    static tl::expected<InterruptListener, std::string> install() {
        InterruptListener listener;
        sigemptyset(&listener.set_);
        sigaddset(&listener.set_, SIGINT);
        sigaddset(&listener.set_, SIGTERM);
        if (const int rc = pthread_sigmask(SIG_BLOCK, &listener.set_, nullptr); rc != 0)
            return tl::unexpected(std::string(std::strerror(rc)));
        // A shell starts background jobs with SIGINT ignored, and an ignored signal is
        // discarded before any wait can take it. Blocked, the default action never runs.
        for (const int sig : {SIGINT, SIGTERM})
            if (std::signal(sig, SIG_DFL) == SIG_ERR) return tl::unexpected(std::string(std::strerror(errno)));
        return listener;
    }

    // Blocks until SIGINT or SIGTERM arrives (also one that arrived earlier).
    tl::expected<void, std::string> wait() const {
        int signal = 0;
        if (const int rc = sigwait(&set_, &signal); rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
        return {};
    }

private:
    sigset_t set_{};
};

// The dashboard logs through its own facade; its lines join this program's log.
void dashboard_log(ui::log::Level level, std::string_view target, std::string_view message) {
    constexpr log::Level levels[] = {log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error};
    log::write(levels[static_cast<int>(level)], target, message);
}

// Sections that cannot work are not started. Resolution has warned of an address it could
// not parse; the others are warned of here. Each gets an alert that stands in the actor
// reports, so a dashboard that connects later still sees it. A web server whose bind parses
// starts all the same (without it nothing could fix the settings); its alert stands once it
// has started, since a start clears what stood for its id.
struct Unusable {
    std::unordered_set<std::string> held_back;
    std::vector<std::pair<std::string, bus::MessagePtr>> after_start;
};

Unusable find_unusable(const config::WrenfoldConfig& config, const std::vector<actors::ResolvedActor>& resolved) {
    Unusable out;
    for (auto& [id, problem] : config::unusable_sections(config)) {
        const std::string why = problem.text_with_path();
        const bool skipped = std::none_of(resolved.begin(), resolved.end(), [&](const auto& r) { return r.id == id; });
        const bool dashboard = !skipped && id.starts_with("webserver.");
        const auto text = dashboard ? fmt::format("section '{}': {}; started so that the settings can be fixed", id, why)
                                    : fmt::format("section '{}' not started: {}", id, why);
        if (!skipped) log::warn(actors::log_target, "{}", text::escape_for_log(text));
        message::Alert alert{orvane::message::Severity::Error, text};
        auto message =
            std::make_shared<const message::WrenfoldMessage>(id, std::nullopt, message::WrenfoldEvent(std::move(alert)));
        if (!dashboard) out.held_back.insert(id);
        out.after_start.emplace_back(id, std::move(message));
    }
    return out;
}

// Window mode: the dashboard talks to this program's own web server; closing the window
// shuts the program down.
tl::expected<void, std::string> run_window(Running& running) {
    const auto url = dashboard_base_url(running.state()->config().snapshot());
    if (!url) return tl::unexpected(url.error());
    ui::net::set_base_url(*url);
    auto icon = ui::platform::decode_icon();
    if (!icon) throw actors::FatalError("embedded icon.png: " + icon.error());
    log::info(log_target, "launching native GUI");
    ui::log::set_sink(&dashboard_log);
    if (auto ran = ui::platform::run_dashboard({"Wrenfold", 1024, 768, std::move(*icon)}); !ran) return ran;
    running.shutdown();
    return {};
}

tl::expected<void, std::string> run(const Options& options) {
    std::optional<InterruptListener> listener;
    if (options.headless) {
        auto installed = InterruptListener::install();
        if (!installed) return tl::unexpected(installed.error());
        listener = *installed;
    }
    const auto running = start(options);
    if (options.headless) {
        log::info(log_target, "running headless (no native GUI)");
        if (auto waited = listener->wait(); !waited) return waited;
        running->shutdown();
        return {};
    }
    return run_window(*running);
}

}  // namespace

Running::Running(std::shared_ptr<state::SystemState> state, std::shared_ptr<actors::Registry> registry,
                 bus::ChannelSender bus)
    : state_(std::move(state)), registry_(std::move(registry)), bus_(std::move(bus)), drain_(bus_) {}

void Running::shutdown() {
    log::info(log_target, "shutting down...");
    // Every actor gets the same bounded time to let go of its device or socket.
    registry_->stop_all();
    drain_.cancel();
}

std::unique_ptr<Running> start(const Options& options) {
    const auto path = options.config ? *options.config : state::store::default_config_path();
    // The channel's first receiver goes at once: until the first actor subscribes, nobody reads.
    bus::ChannelSender bus = bus::make_channel().first;
    auto [state, writer] = state::SystemState::create(path);
    if (!options.headless) add_default_webserver(state->config());
    auto registry = std::make_shared<actors::Registry>();

    {
        auto flag = bus::make_shutdown_flag();
        bus::BusSender sender(std::string(actors::system_actor_id), bus, flag);
        auto [system, started] = actors::SystemActor::create(
            std::move(writer), actors::ActorHost{state, registry, &actors::resolve_actors, bus});
        auto receiver = sender.subscribe(system->wakes_for());  // sees every message from here on
        system->start(state, std::move(sender), std::move(receiver));
        if (!started.recv()) throw actors::FatalError("system actor failed to start");
        registry->register_actor(std::string(actors::system_actor_id), std::move(system), std::move(flag));
    }

    const auto snapshot = state->config().snapshot();
    auto resolved_actors = actors::resolve_actors(snapshot, state->game().snapshot().mode);
    const auto unusable = find_unusable(snapshot, resolved_actors);
    for (const auto& [id, alert] : unusable.after_start)
        if (unusable.held_back.contains(id)) registry->reports()->publish_standing_alert(id, bus, alert);
    for (auto& resolved : resolved_actors) {
        if (unusable.held_back.contains(resolved.id)) continue;
        log::info(log_target, "starting actor '{}' ({})", text::escape_for_log(resolved.id, text::kLogNameBytes),
                  text::escape_for_log(resolved.name));
        actors::start_actor(std::move(resolved.id), std::move(resolved.actor), state, *registry, bus,
                            std::move(resolved.settings));
    }
    for (const auto& [id, alert] : unusable.after_start)
        if (!unusable.held_back.contains(id)) registry->reports()->publish_standing_alert(id, bus, alert);
    return std::make_unique<Running>(std::move(state), std::move(registry), std::move(bus));
}

void add_default_webserver(state::store::SystemConfig& config) {
    if (config.snapshot().webserver.empty()) config.update(state::store::default_webserver());
}

std::string base_url(const net::SocketAddr& bind) {
    bool unspecified = false;
    if (bind.family() == AF_INET) {
        unspecified = reinterpret_cast<const sockaddr_in*>(&bind.storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bind.storage);
        unspecified = IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
    }
    if (unspecified) return "http://127.0.0.1:" + std::to_string(bind.port());
    return "http://" + bind.to_string();
}

tl::expected<std::string, std::string> dashboard_base_url(const config::WrenfoldConfig& config) {
    if (!config.webserver.empty()) {
        if (auto bind = net::SocketAddr::parse(config.webserver.begin()->second.bind)) return base_url(*bind);
    }
    return tl::unexpected(std::string("no valid webserver bind address in config"));
}

int main_entry(int argc, const char* const* argv) {
    // A peer that hangs up must cost a write error, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    log::init_from_env();
    log::debug(log_target, "debug logging enabled");

    auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (const auto* status = std::get_if<int>(&parsed)) return *status;

    try {
        if (auto result = run(std::get<Options>(parsed)); !result) {
            std::cerr << "Error: " << result.error() << std::endl;
            return 1;
        }
        return 0;
    } catch (const actors::FatalError& e) {
        std::cerr << "fatal: " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace wrenfold::app
