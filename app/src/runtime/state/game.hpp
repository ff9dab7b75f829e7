#pragma once
// The simulator-side situation: player, club, shot mode and handedness. One writer (the
// system actor) and any number of readers; each value has its own lock, never two held.

#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "model/src/config/values.hpp"
#include "model/src/game_state.hpp"
#include "orvane/src/message.hpp"

namespace wrenfold::state::game {

using wrenfold::config::ShotDetectionMode;
using wrenfold::game_state::Club;
using wrenfold::game_state::ClubInfo;
using wrenfold::game_state::GameStateSnapshot;
using wrenfold::game_state::PlayerInfo;
using orvane::message::Handedness;

class GameStateInner {
public:
    template <class T>
    class Slot {
    public:
        std::optional<T> get() const {
            std::shared_lock lock(mutex_);
            return value_;
        }
        void set(T value) {
            std::unique_lock lock(mutex_);
            value_ = std::move(value);
        }

    private:
        mutable std::shared_mutex mutex_;
        std::optional<T> value_;
    };

    Slot<PlayerInfo> player_info;
    Slot<Club> club;
    Slot<ShotDetectionMode> mode;
    Slot<Handedness> handed;
};

class GameStateWriter;

// The read handle.
class GameState {
public:
    // A new record with all four values absent, and its one writer.
    static std::pair<GameState, GameStateWriter> create();

    // Copies the values one at a time: player info, club, mode, handedness.
    GameStateSnapshot snapshot() const;
    std::optional<ShotDetectionMode> mode() const { return inner_->mode.get(); }

private:
    explicit GameState(std::shared_ptr<GameStateInner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<GameStateInner> inner_;
};

// The write handle; exactly one exists, held by the system actor.
class GameStateWriter {
public:
    void set_player_info(PlayerInfo info) { inner_->player_info.set(std::move(info)); }
    void set_club_info(ClubInfo info) { inner_->club.set(info.club); }
    void set_mode(ShotDetectionMode mode) { inner_->mode.set(mode); }
    void set_handed(Handedness handed) { inner_->handed.set(handed); }

private:
    friend class GameState;
    explicit GameStateWriter(std::shared_ptr<GameStateInner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<GameStateInner> inner_;
};

}  // namespace wrenfold::state::game
