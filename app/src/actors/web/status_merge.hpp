#pragma once
// Status and telemetry are latest-value data: an actor's run of actor_status messages, or of
// device_telemetry messages, can stand as one message that leaves a dashboard where the whole
// run would. The dashboard, like the web state, takes the latest status, merges telemetry maps
// key by key and shows the device's model, manufacturer and firmware when a message has them.

#include "model/src/message.hpp"

namespace wrenfold::actors::web {

// True for actor_status and device_telemetry, the kinds that may be merged.
bool is_latest_value(const message::WrenfoldEvent& event);

// Folds `later`, published after `into` by the same actor, into `into`. Of one kind: the later
// status, the telemetry maps merged with later values winning, the model, manufacturer,
// firmware and device name of `into` kept where `later` has none, and the raw payload of
// `later`, which belongs to its event. Of another kind: `later` replaces `into`.
void merge_into(message::WrenfoldMessage& into, const message::WrenfoldMessage& later);

// True when `later` sets a telemetry key that `earlier` has.
bool overwrites(const message::WrenfoldMessage& earlier, const message::WrenfoldMessage& later);

// Removes from the telemetry map of `earlier` the keys that `later`, published after it by the
// same actor, sets: those values are out of date, so the two may then go out in either order.
void drop_overwritten(message::WrenfoldMessage& earlier, const message::WrenfoldMessage& later);

}  // namespace wrenfold::actors::web
