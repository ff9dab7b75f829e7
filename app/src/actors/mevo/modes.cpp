/*
 * Turns mode and settings changes into a reconfiguration followed by an arm, sent at once or held
 * in deferred_. Queueing raises arms_due_ and armed() lowers it; while it is above zero nothing
 * further is queued from here.
 */
#include "app/src/actors/mevo/modes.hpp"

#include <utility>

#include "app/src/actors/mevo/texts.hpp"

namespace wrenfold::actors::mevo {

using config::ShotDetectionMode;
using kestrum::QueuedOp;

// Full leaves the switch and shares the Outdoor return.
kestrum::DetectionMode device_mode(ShotDetectionMode mode) {
    switch (mode) {
        case ShotDetectionMode::Putting: return kestrum::DetectionMode::Putting;
        case ShotDetectionMode::Chipping: return kestrum::DetectionMode::Chipping;
        case ShotDetectionMode::Full: break;
    }
    return kestrum::DetectionMode::Outdoor;
}

void ModeFollower::queue(const kestrum::AvrSettings& settings) {
    client_.enqueue(QueuedOp::Reconfigure{settings});
    client_.enqueue(QueuedOp::Arm{});
    arm_queued();
    shots_.connected();
    shots_.ready(false);
}

void ModeFollower::request(ShotDetectionMode m) {
    // With Full current and Putting deferred, another Putting changes nothing, while Full cancels
    // the wait unless settings are also due.
    const ShotDetectionMode target = deferred_.value_or(current_);
    if (m == target) return;
    if (m == current_ && !settings_due_) {
        // Back to where the device is: nothing left to change.
        reporter_.info(text::deferred_dropped, config::debug_name(*deferred_), config::debug_name(m));
        // deferred_ must hold a value here: m equals current_ but not target, so target came from
        // deferred_.
        deferred_.reset();
        return;
    }
    if (client_.armed() && arms_due_ == 0) {
        reporter_.info(text::mode_change, config::debug_name(current_), config::debug_name(m),
                       kestrum::wire_name(device_mode(m)));
        current_ = m;
        deferred_.reset();
        // Taking settings_due_ also clears it, so waiting settings travel with this mode change
        // and are not sent twice.
        queue(std::exchange(settings_due_, false) ? settings_.device.to_avr_settings(device_mode(m))
                                                   : kestrum::AvrSettings::mode_only(device_mode(m)));
    } else {
        reporter_.info(text::mode_deferred, config::debug_name(m));
        deferred_ = m;
    }
}

void ModeFollower::armed() {
    // With two arms due, the first leaves 1 and the change keeps waiting; the second reaches 0 and
    // releases it.
    if (arms_due_ > 0) --arms_due_;
    apply_deferred();
}

void ModeFollower::settings_changed() {
    settings_due_ = true;
    // apply_deferred acts only on a deferred mode, so the current one is put there to carry the
    // settings.
    if (!deferred_) deferred_ = current_;
    if (client_.armed() && !shots_.shot_current()) apply_deferred();
}

void ModeFollower::apply_deferred() {
    if (!deferred_ || arms_due_ > 0) return;
    const ShotDetectionMode d = *std::exchange(deferred_, std::nullopt);
    // A full set of settings includes the mode, so one reconfiguration covers both changes.
    const bool every_setting = d == current_ || settings_due_;
    settings_due_ = false;
    kestrum::AvrSettings s;
    if (!every_setting) {
        reporter_.info(text::deferred_applied, config::debug_name(d), kestrum::wire_name(device_mode(d)));
        s = kestrum::AvrSettings::mode_only(device_mode(d));
    } else {
        reporter_.info(text::deferred_settings);
        s = settings_.device.to_avr_settings(device_mode(d));
    }
    current_ = d;
    queue(s);
}

}  // namespace wrenfold::actors::mevo
