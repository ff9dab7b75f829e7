#pragma once
// The three handshake sequencers that open a session, one per processor: what each asks for
// and what it keeps. Messages from other processors and kinds the current step does not
// expect are ignored.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/src/protocol/camera.hpp"
#include "kestrum/src/protocol/config.hpp"
#include "kestrum/src/protocol/handshake.hpp"
#include "kestrum/src/protocol/status.hpp"
#include "kestrum/src/seq/action.hpp"

namespace kestrum::seq {

struct DspSync {
    protocol::DspStatus status;
    protocol::DspQueryResp hw_info;
    protocol::DevInfoResp dev_info;
    std::array<protocol::ProdInfoResp, 3> prod_info;  // sub-queries 0, 8, 9
    protocol::ConfigResp config;
    std::string debug() const;
};

struct AvrSync {
    protocol::AvrStatus status;
    protocol::DevInfoResp dev_info;
    protocol::ConfigResp config;
    std::optional<protocol::CalDataResp> factory_cal;  // absent when the AVR did not answer in time
    std::optional<protocol::CalParamResp> if_cal;
    protocol::AvrConfigResp avr_config;
    std::string debug() const;
};

// The debug form shows the password only as a mask.
struct PiSync {
    protocol::DevInfoResp dev_info;
    protocol::CamConfig cam_config;
    std::string ssid;
    std::string password;
    std::string debug() const;
};

class DspSequencer {
public:
    static Started<DspSequencer> start();
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 7; }
    DspSync into_result() &&;

private:
    int step_ = 0;
    std::optional<protocol::DspStatus> status_;
    std::optional<protocol::DspQueryResp> hw_info_;
    std::optional<protocol::DevInfoResp> dev_info_;
    std::vector<protocol::ProdInfoResp> prod_info_;
    std::optional<protocol::ConfigResp> config_;
};

class AvrSequencer {
public:
    // `cal_wait`: how long each calibration request waits for its answer.
    static Started<AvrSequencer> start(Clock::duration cal_wait = std::chrono::seconds(2));
    Actions feed(const Envelope& env, Clock::time_point now);
    // Skips a calibration request whose answer is overdue.
    Actions check_cal_timeout(Clock::time_point now);
    std::optional<Clock::time_point> cal_deadline() const { return cal_deadline_; }
    bool is_complete() const { return step_ == 12; }
    int step() const { return step_; }
    AvrSync into_result() &&;

private:
    explicit AvrSequencer(Clock::duration cal_wait) : cal_wait_(cal_wait) {}

    Clock::duration cal_wait_;
    int step_ = 0;
    std::optional<Clock::time_point> cal_deadline_;
    std::optional<protocol::AvrStatus> status_;
    std::optional<protocol::DevInfoResp> dev_info_;
    std::optional<protocol::ConfigResp> config_;
    std::optional<protocol::CalDataResp> factory_cal_;
    std::optional<protocol::CalParamResp> if_cal_;
    std::optional<protocol::AvrConfigResp> avr_config_;
};

class PiSequencer {
public:
    // The parameters read after the network settings, in this order.
    static constexpr std::array<std::uint8_t, 9> kReadList{1, 7, 8, 9, 6, 11, 3, 4, 5};

    static Started<PiSequencer> start();
    Actions feed(const Envelope& env, Clock::time_point now);
    bool is_complete() const { return step_ == 8; }
    PiSync into_result() &&;

private:
    int step_ = 0;
    std::size_t read_pos_ = 0;
    std::optional<protocol::DevInfoResp> dev_info_;
    std::optional<protocol::CamConfig> cam_config_;
    std::string ssid_;
    std::string password_;
};

// The TimeSync's epoch: whole seconds since 1970 truncated to 32 bits, 0 before 1970.
std::uint32_t time_sync_epoch(std::chrono::system_clock::time_point now);

// Splits the network settings at the first NUL: the Wi-Fi name before it, the password
// after it. Without a NUL the whole text is the name.
void split_network_text(const std::string& text, std::string& ssid, std::string& password);

}  // namespace kestrum::seq
