#pragma once
// The shot mode of one session: a change asked for on the bus goes to the device while it is
// armed, and otherwise waits for the next arm or the end of the running shot.

#include <optional>

#include "app/src/actors/mevo/report.hpp"
#include "app/src/actors/mevo/settings.hpp"
#include "kestrum/src/client.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::actors::mevo {

kestrum::DetectionMode device_mode(config::ShotDetectionMode mode);

class ModeFollower {
public:
    ModeFollower(const MevoSettings& settings, kestrum::BinaryClient& client, ShotReporter& shots,
                 config::ShotDetectionMode start)
        : settings_(settings), client_(client), shots_(shots), current_(start) {}

    // A mode asked for on the bus. It is compared with the mode the device is heading for
    // (a pending deferred one, else the current one).
    void request(config::ShotDetectionMode mode);
    // After an arm or a shot: the change that waited, if any.
    void apply_deferred();
    // The mode last sent to the device.
    config::ShotDetectionMode current() const { return current_; }

private:
    void queue(const kestrum::AvrSettings& settings);

    const MevoSettings& settings_;
    kestrum::BinaryClient& client_;
    ShotReporter& shots_;
    config::ShotDetectionMode current_;
    std::optional<config::ShotDetectionMode> deferred_;
};

}  // namespace wrenfold::actors::mevo
