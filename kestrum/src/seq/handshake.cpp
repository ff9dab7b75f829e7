/*
 * Walks each processor through its opening questions and gathers the answers. Every sequencer has
 * one request or write outstanding at a time: feed() ignores other sources and unexpected kinds,
 * stores the awaited answer if it is wanted, and returns the next command. Only the AVR's two
 * calibration requests can be passed over, through check_cal_timeout(), which the caller has to
 * drive. Once is_complete() holds, into_result() moves or copies the gathered values into the Sync
 * record.
 */
#include "kestrum/src/seq/handshake.hpp"

#include "kestrum/src/debug.hpp"

namespace kestrum::seq {

using namespace protocol;

std::string Action::debug() const {
    return debug::Struct("Action").raw("command", command.debug()).raw("dest", std::string(debug_name(dest))).finish();
}

std::uint32_t time_sync_epoch(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The cast to 32 bits wraps: 4294967301 seconds, which is 2^32 + 5, becomes 5. Negative counts
    // are caught first, as they would otherwise wrap to large values.
    return seconds < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

void split_network_text(const std::string& text, std::string& ssid, std::string& password) {
    const auto nul = text.find('\0');
    // When there is no NUL, find() gives npos and substr(0, npos) takes the whole text. ssid must
    // not be the same object as text, since text is read again for the password.
    ssid = text.substr(0, nul);
    // The test for npos is needed because npos + 1 is 0, which would make the whole text the
    // password. Only the first NUL splits; later ones stay in the password.
    password = nul == std::string::npos ? std::string() : text.substr(nul + 1);
}

std::string DspSync::debug() const {
    return debug::Struct("DspSync")
        .field("status", status)
        .field("hw_info", hw_info)
        .field("dev_info", dev_info)
        .field("prod_info", prod_info)
        .field("config", config)
        .finish();
}

std::string AvrSync::debug() const {
    return debug::Struct("AvrSync")
        .field("status", status)
        .field("dev_info", dev_info)
        .field("config", config)
        .field("factory_cal", factory_cal)
        .field("if_cal", if_cal)
        .field("avr_config", avr_config)
        .finish();
}

std::string PiSync::debug() const {
    // The mask is written whatever the password holds, so the output does not even tell whether
    // one is set.
    return debug::Struct("PiSync")
        .field("dev_info", dev_info)
        .field("cam_config", cam_config)
        .field("ssid", ssid)
        .raw("password", std::string(kSecretMask))
        .finish();
}

// --- DSP ---

Started<DspSequencer> DspSequencer::start() { return {DspSequencer{}, {{StatusPoll{false}, BusAddr::Dsp}}}; }

Actions DspSequencer::feed(const Envelope& env, Clock::time_point) {
    if (env.src != BusAddr::Dsp) return {};
    const Message& m = env.message;
    switch (step_) {
        case 0:
            if (const auto* s = m.get_if<DspStatus>()) {
                status_ = *s;
                step_ = 1;
                return {{DspQuery{}, BusAddr::Dsp}};
            }
            break;
        case 1:
            if (const auto* s = m.get_if<DspQueryResp>()) {
                hw_info_ = *s;
                step_ = 2;
                return {{DevInfoReq{}, BusAddr::Dsp}};
            }
            break;
        case 2:
            if (const auto* s = m.get_if<DevInfoResp>()) {
                dev_info_ = *s;
                step_ = 3;
                return {{ProdInfoReq{0}, BusAddr::Dsp}};
            }
            break;
        case 3:
        case 4:
        case 5:
            // The three product queries share this branch. step_ is raised first and then picks
            // the request: 4 asks for 8, 5 asks for 9, and 6 goes on to the configuration. Answers
            // are kept in order of arrival and not matched to their sub-query.
            if (const auto* s = m.get_if<ProdInfoResp>()) {
                prod_info_.push_back(*s);
                ++step_;
                if (step_ == 4) return {{ProdInfoReq{8}, BusAddr::Dsp}};
                if (step_ == 5) return {{ProdInfoReq{9}, BusAddr::Dsp}};
                return {{ConfigQuery{}, BusAddr::Dsp}};
            }
            break;
        case 6:
            if (const auto* s = m.get_if<ConfigResp>()) {
                config_ = *s;
                step_ = 7;
            }
            break;
        default: break;
    }
    return {};
}

// Call only once is_complete() holds: the optionals are dereferenced unchecked, and an empty one
// would be undefined behaviour. By then prod_info_ has exactly three entries, one for each array
// slot.
DspSync DspSequencer::into_result() && {
    DspSync r{*status_, *hw_info_, *dev_info_, {}, *config_};
    for (std::size_t i = 0; i < r.prod_info.size() && i < prod_info_.size(); ++i) r.prod_info[i] = prod_info_[i];
    return r;
}

// --- AVR ---

Started<AvrSequencer> AvrSequencer::start(Clock::duration cal_wait) {
    return {AvrSequencer(cal_wait), {{StatusPoll{false}, BusAddr::Avr}}};
}

Actions AvrSequencer::feed(const Envelope& env, Clock::time_point now) {
    if (env.src != BusAddr::Avr) return {};
    const Message& m = env.message;
    switch (step_) {
        case 0:
        case 1:
            if (const auto* s = m.get_if<AvrStatus>()) {
                status_ = *s;  // the second answer replaces the first
                // The post-increment compares the old step and advances in both cases: the first
                // status (step 0) repeats the poll, the second (step 1) moves on to the device
                // information. Steps 2 to 5 use the same pattern.
                if (step_++ == 0) return {{StatusPoll{false}, BusAddr::Avr}};
                return {{DevInfoReq{}, BusAddr::Avr}};
            }
            break;
        case 2:
        case 3:
            if (const auto* s = m.get_if<DevInfoResp>()) {
                dev_info_ = *s;
                if (step_++ == 2) return {{DevInfoReq{}, BusAddr::Avr}};
                return {{ParamReadReq{12}, BusAddr::Avr}};
            }
            break;
        case 4:
        case 5:
            // The value read is not stored; its arrival only paces the exchange.
            if (m.is<ParamValue>()) {
                if (step_++ == 4) return {{ParamReadReq{13}, BusAddr::Avr}};
                return {{ConfigQuery{}, BusAddr::Avr}};
            }
            break;
        case 6:
            if (const auto* s = m.get_if<ConfigResp>()) {
                config_ = *s;
                // The deadline counts from the time the caller passes in, so now must come from
                // the same steady clock as the one given to check_cal_timeout().
                cal_deadline_ = now + cal_wait_;
                step_ = 7;
                return {{CalDataReq::factory(), BusAddr::Avr}};
            }
            break;
        case 7:
            if (const auto* s = m.get_if<CalDataResp>()) {
                factory_cal_ = *s;
                cal_deadline_ = now + cal_wait_;
                step_ = 8;
                return {{CalParamReq{}, BusAddr::Avr}};
            }
            break;
        case 8:
            if (const auto* s = m.get_if<CalParamResp>()) {
                if_cal_ = *s;
                // With no calibration request outstanding the deadline must go, or cal_deadline()
                // would still report a time to wake for.
                cal_deadline_.reset();
                step_ = 9;
                return {{AvrConfigQuery{}, BusAddr::Avr}};
            }
            break;
        case 9:
            if (const auto* s = m.get_if<AvrConfigResp>()) {
                avr_config_ = *s;
                step_ = 10;
                return {{ParamReadReq{100}, BusAddr::Avr}};
            }
            break;
        case 10:
            if (m.is<ParamValue>()) {
                step_ = 11;
                // The wall clock is read here because now is a steady clock time, which has no
                // fixed relation to the calendar.
                const TimeSync sync{time_sync_epoch(std::chrono::system_clock::now()), 0, 256};
                return {{sync, BusAddr::Avr}};
            }
            break;
        case 11:
            if (m.is<TimeSync>()) step_ = 12;
            break;
        default: break;
    }
    return {};
}

// feed() never looks at the deadline, so the caller must call this as time passes. With the
// default wait of 2 seconds, a factory request sent at second 10 is given up at second 12 exactly,
// and the next one then has until second 14 if this call is made on time. An answer to the skipped
// request that arrives later is ignored, since step_ has moved on, and its field stays empty.
Actions AvrSequencer::check_cal_timeout(Clock::time_point now) {
    if (!cal_deadline_ || now < *cal_deadline_) return {};
    cal_deadline_.reset();
    if (step_ == 7) {
        step_ = 8;
        cal_deadline_ = now + cal_wait_;
        return {{CalParamReq{}, BusAddr::Avr}};
    }
    if (step_ == 8) {
        step_ = 9;
        return {{AvrConfigQuery{}, BusAddr::Avr}};
    }
    return {};
}

// The two calibrations pass through as optionals and may be empty. The other four are
// dereferenced, which holds only after is_complete(): their steps have no timeout and cannot be
// passed without an answer.
AvrSync AvrSequencer::into_result() && {
    return {*status_, *dev_info_, *config_, std::move(factory_cal_), std::move(if_cal_), *avr_config_};
}

// --- Pi ---

Started<PiSequencer> PiSequencer::start() { return {PiSequencer{}, {{StatusPoll{true}, BusAddr::Pi}}}; }

Actions PiSequencer::feed(const Envelope& env, Clock::time_point) {
    if (env.src != BusAddr::Pi) return {};
    const Message& m = env.message;
    switch (step_) {
        case 0:
            if (m.is<PiStatus>()) {
                step_ = 1;
                return {{DevInfoReq{}, BusAddr::Pi}};
            }
            break;
        case 1:
            if (const auto* s = m.get_if<DevInfoResp>()) {
                dev_info_ = *s;
                step_ = 2;
                return {{ParamReadReq{10}, BusAddr::Pi}};
            }
            break;
        case 2:
            if (m.is<ParamValue>()) {
                step_ = 3;
                return {{CamConfigReq{}, BusAddr::Pi}};
            }
            break;
        case 3:
        case 4:
            if (const auto* s = m.get_if<CamConfig>()) {
                // The first answer returns here and is dropped. The second finds the old step at
                // 4, leaves step_ at 5 and falls through to be stored.
                if (step_++ == 3) return {{CamConfigReq{}, BusAddr::Pi}};
                cam_config_ = *s;  // only the second answer is kept
                return {{NetConfigReq{false}, BusAddr::Pi}};
            }
            break;
        case 5:
            // The first network answer is only waited for; the name and password are taken from
            // the second, in step 6.
            if (m.is<NetConfigResp>()) {
                step_ = 6;
                return {{NetConfigReq{true}, BusAddr::Pi}};
            }
            break;
        case 6:
            if (const auto* s = m.get_if<NetConfigResp>()) {
                split_network_text(s->text, ssid_, password_);
                step_ = 7;
                read_pos_ = 0;
                return {{ParamReadReq{kReadList[0]}, BusAddr::Pi}};
            }
            break;
        case 7:
            if (m.is<ParamValue>()) {
                // read_pos_ is the index of the request just answered. It is raised and compared
                // with the list size before it is used again, so the ninth answer completes the
                // sequence without reading past the end.
                ++read_pos_;
                if (read_pos_ == kReadList.size()) {
                    step_ = 8;
                    return {};
                }
                return {{ParamReadReq{kReadList[read_pos_]}, BusAddr::Pi}};
            }
            break;
        default: break;
    }
    return {};
}

// The strings are moved out, so call this once, and only after is_complete(), because both
// optionals are dereferenced unchecked.
PiSync PiSequencer::into_result() && {
    return {*dev_info_, *cam_config_, std::move(ssid_), std::move(password_)};
}

}  // namespace kestrum::seq
