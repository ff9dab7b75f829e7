#pragma once
// The whole program started in this process (headless) from a configuration written to a
// fresh folder, with a bus probe that reads from the start and a sender for commands.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/src/app.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/temp_dir.hpp"

namespace wrenfold::testing {

class RunningAppTest : public TempDirTest {
protected:
    void start(const config::WrenfoldConfig& config) {
        path_ = dir_ / "cfg" / "config.toml";
        ASSERT_TRUE(state::store::save_to(path_, config));
        running_ = app::start(app::Options{path_, true});
        probe_.emplace(running_->bus());
        tester_.emplace("tester", running_->bus(), bus::make_shutdown_flag());
    }
    void TearDown() override {
        if (running_) running_->shutdown();
        running_.reset();
        TempDirTest::TearDown();
    }

    std::filesystem::path path_;
    std::unique_ptr<app::Running> running_;
    std::optional<BusProbe> probe_;
    std::optional<bus::BusSender> tester_;
};

}  // namespace wrenfold::testing
