#pragma once
// How often one remote address may change the program's state: the shot mode (over REST or
// the WebSocket) and the settings. Past a burst and a steady rate a change is refused before
// it does anything, so one host cannot flood the devices, the log or the configuration file,
// and every other address keeps its own turn.

#include <mutex>
#include <string_view>

#include "app/src/actors/web/options.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"

namespace wrenfold::actors::web {

class ClientRates {
public:
    explicit ClientRates(const WebLimits& limits) : modes_(limits.mode_changes), settings_(limits.settings_posts) {}

    bool allow_mode_change(std::string_view address) { return allow(modes_, address); }
    bool allow_settings_post(std::string_view address) { return allow(settings_, address); }

private:
    bool allow(TemplateLimiter& limiter, std::string_view address) {
        std::lock_guard lock(mutex_);
        return limiter.admit(address).has_value();
    }

    std::mutex mutex_;
    TemplateLimiter modes_;
    TemplateLimiter settings_;
};

}  // namespace wrenfold::actors::web
