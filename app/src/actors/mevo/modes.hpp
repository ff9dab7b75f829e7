#pragma once
// The shot mode of one session: a change asked for on the bus goes to the device while it is
// armed with nothing under way, and otherwise waits for the next arm or the end of the running
// shot. Changes that come while one waits merge into the latest, so however many come, the
// device has at most one reconfiguration at a time.

#include <optional>

#include "app/src/actors/mevo/report.hpp"
#include "app/src/actors/mevo/settings.hpp"
#include "app/src/runtime/actors/reporter.hpp"
#include "kestrum/src/client.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::actors::mevo {

kestrum::DetectionMode device_mode(config::ShotDetectionMode mode);

class ModeFollower {
public:
    ModeFollower(const MevoSettings& settings, kestrum::BinaryClient& client, ShotReporter& shots, Reporter& reporter,
                 config::ShotDetectionMode start)
        : settings_(settings), client_(client), shots_(shots), reporter_(reporter), current_(start) {}

    // A mode asked for on the bus. It is compared with the mode the device is heading for
    // (a pending deferred one, else the current one).
    void request(config::ShotDetectionMode mode);
    // The session queued an arm (start-up, warm-up): changes wait for it.
    void arm_queued() { ++arms_due_; }
    // The device armed: the change that waited, if no other arm is still due.
    void armed();
    // After a shot: the change that waited, if any.
    void apply_deferred();
    // The device settings changed: they go to the device with the mode it is heading for, at
    // once when it is armed with nothing under way, else once it is.
    void settings_changed();
    // An arm queued before is still to come: the device is not ready after a shot meanwhile.
    bool arm_due() const { return arms_due_ > 0; }
    // The mode last sent to the device.
    config::ShotDetectionMode current() const { return current_; }

private:
    void queue(const kestrum::AvrSettings& settings);

    const MevoSettings& settings_;
    kestrum::BinaryClient& client_;
    ShotReporter& shots_;
    Reporter& reporter_;
    config::ShotDetectionMode current_;
    std::optional<config::ShotDetectionMode> deferred_;
    bool settings_due_ = false;  // the next reconfiguration carries every setting
    // Arms queued and not yet done: the client still counts as armed until the disarm
    // before a reconfiguration runs, so this is what says one is under way.
    int arms_due_ = 0;
};

}  // namespace wrenfold::actors::mevo
