/*
 * Drives the handshake, arm, disarm, configuration and shot sequencers by hand, with no socket or
 * device behind them. A sequencer's start() returns the object together with its first actions;
 * after that each test feeds envelopes one at a time and compares the actions that come back. Once
 * is_complete() is true, the collected result can be moved out. Time is a parameter of feed() and
 * of the timeout checks, so deadlines are tested at exact instants without sleeping. The AVR and
 * Pi tests share helpers that walk a sequencer to the step of interest and hand it over.
 */
#include <gtest/gtest.h>

#include "kestrum/src/seq/arm.hpp"
#include "kestrum/src/seq/configure.hpp"
#include "kestrum/src/seq/handshake.hpp"
#include "kestrum/src/seq/shot.hpp"
#include "kestrum/tests/hex.hpp"

namespace kestrum::seq {
namespace {

using namespace protocol;
using namespace std::chrono_literals;
using test::payload;

// One fixed instant for the whole run. The timeout tests only add offsets to it, so the real clock
// reading does not matter.
const Clock::time_point t0 = Clock::now();

// The first and last envelope fields stay empty and zero; the tests steer a sequencer by sender
// and message alone.
Envelope env(BusAddr src, Message m) { return Envelope{{}, std::move(m), src, 0}; }
Action act(Command c, BusAddr dest) { return Action{std::move(c), dest}; }

// The state is given twice, as a field and in the byte list after it, so that both agree.
DspStatus dsp_status(std::uint8_t state = 2) { return DspStatus{DspStatus46{0x46, state, {0x46, state}}}; }
// Equal ids give equal values, so a test can expect back the very parameter it put into the
// settings.
ParamValue param(std::uint8_t id) { return ParamValue{id, ParamValue::Int24{1}}; }
Message text(std::string t) { return Text{std::move(t)}; }
// The body is the same whoever sends it and whatever it answers, so these tests tell
// acknowledgements apart only by the envelope's sender.
Message ack() { return ConfigAck{0x30, 0xB0}; }

// Feeds each envelope and checks the actions it gives.
template <class S>
void run_steps(S& s, const std::vector<std::pair<Envelope, Actions>>& steps, Clock::time_point now = t0) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A mismatch does not stop the run. As the steps build on each other, one wrong step can
        // make later ones fail too, so read the lowest step number first.
        EXPECT_EQ(s.feed(steps[i].first, now), steps[i].second) << "step " << i << ": " << steps[i].first.debug();
    }
}

// A message from the wrong sender or of the wrong kind gives no action and leaves the step where
// it was. The early ConfigResp shows this: it is dropped, and the sequencer still asks for the
// configuration after the third product text.
TEST(DspSequencer, StepsAndIgnoredMessages) {
    auto [s, first] = DspSequencer::start();
    EXPECT_EQ(first, (Actions{act(StatusPoll{false}, BusAddr::Dsp)}));
    run_steps(s, {
        {env(BusAddr::Avr, dsp_status()), {}},                          // wrong sender
        {env(BusAddr::Dsp, AvrStatus{}), {}},                           // wrong kind
        {env(BusAddr::Dsp, dsp_status(6)), {act(DspQuery{}, BusAddr::Dsp)}},
        {env(BusAddr::Dsp, DspQueryResp{1, 2, 3}), {act(DevInfoReq{}, BusAddr::Dsp)}},
        {env(BusAddr::Dsp, DevInfoResp{"dsp"}), {act(ProdInfoReq{0}, BusAddr::Dsp)}},
        {env(BusAddr::Dsp, ConfigResp{}), {}},                          // too early: ignored
        {env(BusAddr::Dsp, ProdInfoResp{"a"}), {act(ProdInfoReq{8}, BusAddr::Dsp)}},
        {env(BusAddr::Dsp, ProdInfoResp{"b"}), {act(ProdInfoReq{9}, BusAddr::Dsp)}},
        {env(BusAddr::Dsp, ProdInfoResp{"c"}), {act(ConfigQuery{}, BusAddr::Dsp)}},
    });
    // All requests are out by now, but the sequence ends only with the answer to the last one.
    EXPECT_FALSE(s.is_complete());
    ConfigResp c;
    // Marks this answer, so the check at the end shows that it is the one kept.
    c.params[0] = 7;
    EXPECT_TRUE(s.feed(env(BusAddr::Dsp, c), t0).empty());
    ASSERT_TRUE(s.is_complete());
    // into_result() is called on the moved sequencer, so s must not be used afterwards. Completion
    // is asserted first because a half-filled result would make the checks below meaningless.
    const DspSync r = std::move(s).into_result();
    EXPECT_EQ(r.status.state(), 6);
    EXPECT_EQ(r.prod_info[2].text, "c");
    EXPECT_EQ(r.config.params[0], 7);
}

// Drives an AVR handshake up to the configuration answer.
AvrSequencer avr_to_calibration(Clock::time_point now) {
    // The 2 s is the time allowed for a calibration answer. The timeout test counts on this value.
    auto [s, first] = AvrSequencer::start(2s);
    EXPECT_EQ(first, (Actions{act(StatusPoll{false}, BusAddr::Avr)}));
    AvrStatus first_status, second_status;
    // States 1 and 2 tell the two status answers apart. The first answer only causes a second
    // poll; the second one moves the sequence on.
    first_status.state = 1;
    second_status.state = 2;
    // The time matters for the last step: the factory calibration request goes out there, and its
    // 2 s run from now.
    run_steps(s, {
        {env(BusAddr::Dsp, first_status), {}},
        {env(BusAddr::Avr, first_status), {act(StatusPoll{false}, BusAddr::Avr)}},
        {env(BusAddr::Avr, second_status), {act(DevInfoReq{}, BusAddr::Avr)}},
        {env(BusAddr::Avr, DevInfoResp{"first"}), {act(DevInfoReq{}, BusAddr::Avr)}},
        {env(BusAddr::Avr, DevInfoResp{"second"}), {act(ParamReadReq{12}, BusAddr::Avr)}},
        {env(BusAddr::Avr, param(12)), {act(ParamReadReq{13}, BusAddr::Avr)}},
        {env(BusAddr::Avr, param(13)), {act(ConfigQuery{}, BusAddr::Avr)}},
        {env(BusAddr::Avr, ConfigResp{}), {act(CalDataReq::factory(), BusAddr::Avr)}},
    }, now);
    // A structured binding is not moved implicitly on return, so the explicit move is what avoids
    // a copy.
    return std::move(s);
}

// Takes over once the AVR configuration has been asked for, whether the calibrations were answered
// or timed out, and plays the last exchanges: configuration, parameter 100 and time sync. The time
// sync is checked part by part and not compared as a whole action.
void finish_avr(AvrSequencer& s, Clock::time_point now) {
    run_steps(s, {{env(BusAddr::Avr, AvrConfigResp{{9}}), {act(ParamReadReq{100}, BusAddr::Avr)}}}, now);
    const auto sync = s.feed(env(BusAddr::Avr, param(100)), now);
    // The ASSERT macros only compile in a function returning void, and on failure they leave this
    // helper, not the test that called it.
    ASSERT_EQ(sync.size(), 1u);
    const auto* ts = sync[0].command.get_if<TimeSync>();
    ASSERT_TRUE(ts);
    EXPECT_EQ(ts->encode()[0], 0x08);
    EXPECT_EQ(ts->session, 0);
    EXPECT_EQ(ts->tail, 256);
    EXPECT_EQ(ts->encode().back(), 0x01);
    // A default time sync is enough as the answer; it completes the sequence.
    s.feed(env(BusAddr::Avr, TimeSync{}), now);
    EXPECT_TRUE(s.is_complete());
}

// The helper has already fed two statuses and two device infos. The result must hold the second of
// each, and with both calibrations answered both optional values must be filled.
TEST(AvrSequencer, KeepsTheSecondAnswersAndTheCalibration) {
    AvrSequencer s = avr_to_calibration(t0);
    run_steps(s, {
        {env(BusAddr::Avr, CalDataResp{{1}}), {act(CalParamReq{}, BusAddr::Avr)}},
        {env(BusAddr::Avr, CalParamResp{{2}}), {act(AvrConfigQuery{}, BusAddr::Avr)}},
    });
    // Both calibration answers are in, so no deadline may be left pending.
    EXPECT_FALSE(s.cal_deadline());
    finish_avr(s, t0);
    const AvrSync r = std::move(s).into_result();
    EXPECT_EQ(r.status.state, 2);
    EXPECT_EQ(r.dev_info.text, "second");
    EXPECT_TRUE(r.factory_cal && r.if_cal);
}

// Each calibration request gets its own 2 s. The first runs out at exactly t0 + 2 s, not at 1999
// ms, and the second starts from there, so it ends at t0 + 4 s. A missing calibration is no error:
// the sequence goes on and the result leaves that value empty.
TEST(AvrSequencer, CalibrationWithoutAnswers) {
    AvrSequencer s = avr_to_calibration(t0);
    EXPECT_TRUE(s.check_cal_timeout(t0 + 1999ms).empty());
    EXPECT_EQ(s.check_cal_timeout(t0 + 2s), (Actions{act(CalParamReq{}, BusAddr::Avr)}));
    // The factory calibration arrives late: ignored.
    EXPECT_TRUE(s.feed(env(BusAddr::Avr, CalDataResp{{1}}), t0 + 2100ms).empty());
    // The late answer at 2100 ms must neither pass for the second answer nor restart the wait;
    // otherwise the deadline would move to 4100 ms and the check at 4 s would give nothing.
    EXPECT_TRUE(s.check_cal_timeout(t0 + 3999ms).empty());
    EXPECT_EQ(s.check_cal_timeout(t0 + 4s), (Actions{act(AvrConfigQuery{}, BusAddr::Avr)}));
    // With the calibration steps over there is no deadline left, however late the check comes.
    EXPECT_TRUE(s.check_cal_timeout(t0 + 10s).empty());
    finish_avr(s, t0 + 4s);
    const AvrSync r = std::move(s).into_result();
    EXPECT_FALSE(r.factory_cal);
    EXPECT_FALSE(r.if_cal);
}

// The epoch is an unsigned 32-bit count of seconds. Times before 1970 give 0, and larger counts
// keep their low 32 bits, so 0x100000005 becomes 5.
TEST(AvrSequencer, TimeSyncEpoch) {
    using std::chrono::system_clock;
    EXPECT_EQ(time_sync_epoch(system_clock::time_point(std::chrono::seconds(0x01020304))), 0x01020304u);
    EXPECT_EQ(time_sync_epoch(system_clock::time_point(-std::chrono::seconds(5))), 0u);
    EXPECT_EQ(time_sync_epoch(system_clock::time_point(std::chrono::seconds(0x100000005LL))), 5u);
}

// Brings a Pi handshake to the point where the second network answer is awaited. The first camera
// configuration and the first network answer only trigger the next request; widths 1 and 2 let a
// test see which camera configuration was kept.
PiSequencer pi_to_network(Clock::time_point now) {
    auto [s, first] = PiSequencer::start();
    EXPECT_EQ(first, (Actions{act(StatusPoll{true}, BusAddr::Pi)}));
    CamConfig first_cam, second_cam;
    first_cam.resolution_width = 1;
    second_cam.resolution_width = 2;
    run_steps(s, {
        {env(BusAddr::Pi, PiStatus{}), {act(DevInfoReq{}, BusAddr::Pi)}},
        {env(BusAddr::Pi, DevInfoResp{"pi"}), {act(ParamReadReq{10}, BusAddr::Pi)}},
        {env(BusAddr::Pi, param(10)), {act(CamConfigReq{}, BusAddr::Pi)}},
        {env(BusAddr::Pi, first_cam), {act(CamConfigReq{}, BusAddr::Pi)}},
        {env(BusAddr::Pi, second_cam), {act(NetConfigReq{false}, BusAddr::Pi)}},
        {env(BusAddr::Pi, NetConfigResp{"ignored-name"}), {act(NetConfigReq{true}, BusAddr::Pi)}},
    }, now);
    return std::move(s);
}

// The second network answer starts a fixed list of nine reads: parameter 1 at once, then one more
// for each answer. The answers here carry id 0, which was never asked for, and still move the list
// on, so answers are counted and not matched by id.
TEST(PiSequencer, ReadListAndCompletion) {
    PiSequencer s = pi_to_network(t0);
    // The length is spelled out because the text holds a zero byte, where a plain literal would
    // end: 4 + 1 + 2 = 7 characters.
    EXPECT_EQ(s.feed(env(BusAddr::Pi, NetConfigResp{std::string("Mevo\0pw", 7)}), t0),
              (Actions{act(ParamReadReq{1}, BusAddr::Pi)}));
    std::vector<std::uint8_t> asked;
    for (int i = 0; i < 8; ++i) {
        const auto a = s.feed(env(BusAddr::Pi, param(0)), t0);
        ASSERT_EQ(a.size(), 1u);
        asked.push_back(a[0].command.get_if<ParamReadReq>()->param_id);
    }
    EXPECT_EQ(asked, (std::vector<std::uint8_t>{7, 8, 9, 6, 11, 3, 4, 5}));
    EXPECT_FALSE(s.is_complete());
    EXPECT_TRUE(s.feed(env(BusAddr::Pi, param(0)), t0).empty());  // the ninth answer
    EXPECT_TRUE(s.is_complete());
    EXPECT_TRUE(s.feed(env(BusAddr::Pi, param(0)), t0).empty());  // a tenth is ignored
    const PiSync r = std::move(s).into_result();
    EXPECT_EQ(r.cam_config.resolution_width, 2);  // only the second camera configuration
    EXPECT_EQ(r.ssid, "Mevo");
    EXPECT_EQ(r.password, "pw");
    // The result holds the real password, but its debug text must show the mask instead. The
    // search includes the quotes, so the letters pw inside a longer word would not fail it.
    EXPECT_EQ(r.debug().find("\"pw\""), std::string::npos);
    EXPECT_NE(r.debug().find(kSecretMask), std::string::npos);
}

// The first zero byte divides name and password by position. Without one the whole text is the
// name and the password is empty.
TEST(PiSequencer, NetworkTextSplitsPositionally) {
    struct Case {
        std::string text;
        const char* ssid;
        const char* password;
    };
    const Case cases[] = {
        {std::string("Mevo\0secret", 11), "Mevo", "secret"},
        {"OnlyName", "OnlyName", ""},
        {std::string("\0secret", 7), "", "secret"},  // an empty name never takes the password
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Starting from non-empty strings shows that both outputs are overwritten even when a part
        // is empty.
        std::string ssid = "x", password = "y";
        split_network_text(c.text, ssid, password);
        EXPECT_EQ(ssid, c.ssid);
        EXPECT_EQ(password, c.password);
    }
}

// After the AVR's acknowledgement two things must arrive, in either order: an armed text and the
// Pi's status. The loop plays both orders, and both SYSTEM ARMED and ARMED are accepted as the
// text.
TEST(ArmSequencer, ArmedTextBeforeOrAfterThePiStatus) {
    for (const bool text_first : {true, false}) {
        auto [s, first] = ArmSequencer::start();
        EXPECT_EQ(first, (Actions{act(StatusPoll{false}, BusAddr::Dsp)}));
        run_steps(s, {
            {env(BusAddr::Dsp, dsp_status()), {act(StatusPoll{false}, BusAddr::Avr)}},
            {env(BusAddr::Avr, AvrStatus{}), {act(AvrConfigCmd{true}, BusAddr::Avr)}},
            {env(BusAddr::Pi, ack()), {}},  // only the AVR's acknowledgement counts
            {env(BusAddr::Avr, ack()), {act(StatusPoll{true}, BusAddr::Pi)}},
            {env(BusAddr::Dsp, ack()), {}},
            {env(BusAddr::Avr, text("ARMED CANCELLED")), {}},
        });
        EXPECT_FALSE(s.is_complete());
        if (text_first) s.feed(env(BusAddr::Avr, text("SYSTEM ARMED")), t0);
        else s.feed(env(BusAddr::Pi, PiStatus{}), t0);
        // In the round where the Pi answers first, this also shows that ARMED CANCELLED was not
        // taken for an armed text; if it had been, the status alone would have finished the
        // sequence.
        EXPECT_FALSE(s.is_complete());
        if (text_first) s.feed(env(BusAddr::Pi, PiStatus{}), t0);
        else s.feed(env(BusAddr::Avr, text("ARMED")), t0);
        EXPECT_TRUE(s.is_complete());
    }
}

// A refusal from the AVR leads back to the first step, with the same DSP poll that start() gives.
// Three rounds in a row show that the sequencer neither gives up nor completes on repeated
// refusals.
TEST(ArmSequencer, RefusalRestartsTheSequence) {
    auto [s, first] = ArmSequencer::start();
    for (int round = 0; round < 3; ++round) {
        run_steps(s, {
            {env(BusAddr::Dsp, dsp_status()), {act(StatusPoll{false}, BusAddr::Avr)}},
            {env(BusAddr::Avr, AvrStatus{}), {act(AvrConfigCmd{true}, BusAddr::Avr)}},
            {env(BusAddr::Avr, ConfigNack{}), {act(StatusPoll{false}, BusAddr::Dsp)}},
        });
    }
    EXPECT_FALSE(s.is_complete());
}

// After the acknowledgement there are two ways to the end: two mode acknowledgements, or the
// cancel text followed by a system state text.
TEST(DisarmSequencer, Paths) {
    auto [s, first] = DisarmSequencer::start();
    EXPECT_EQ(first, (Actions{act(AvrConfigCmd{false}, BusAddr::Avr)}));
    s.feed(env(BusAddr::Avr, ModeAck{}), t0);  // before the acknowledgement: ignored
    s.feed(env(BusAddr::Avr, ack()), t0);
    s.feed(env(BusAddr::Avr, ModeAck{}), t0);
    // If the mode acknowledgement sent too early had counted, this would already be the second one
    // and the sequence would be complete.
    EXPECT_FALSE(s.is_complete());
    s.feed(env(BusAddr::Avr, ModeAck{}), t0);
    EXPECT_TRUE(s.is_complete());

    auto [t, unused] = DisarmSequencer::start();
    t.feed(env(BusAddr::Avr, ack()), t0);
    t.feed(env(BusAddr::Avr, text("ARMED CANCELLED")), t0);
    t.feed(env(BusAddr::Avr, text("ARMED CANCELLED")), t0);
    // Repeating the cancel text does not stand in for the system state text.
    EXPECT_FALSE(t.is_complete());
    t.feed(env(BusAddr::Avr, text("System State: 2")), t0);
    EXPECT_TRUE(t.is_complete());
}

// Each write goes out only after a disarm has been acknowledged. A parameter is confirmed by an
// acknowledgement, the mode and the radar calibration by their echo, and each confirmation brings
// the next disarm.
TEST(AvrConfigSequencer, WritesEachParameterThenModeThenRadar) {
    AvrSettings settings{{param(6), param(15), param(38)}, RadarCal{2438, 0}, 0x09};
    auto [s, first] = AvrConfigSequencer::start(settings);
    const Action disarm = act(AvrConfigCmd{false}, BusAddr::Avr);
    EXPECT_EQ(first, (Actions{disarm}));
    run_steps(s, {
        {env(BusAddr::Pi, ack()), {}},  // another processor's acknowledgement does nothing
        {env(BusAddr::Avr, ConfigNack{}), {}},
        {env(BusAddr::Avr, ack()), {act(param(6), BusAddr::Avr)}},
        {env(BusAddr::Avr, ack()), {disarm}},
        {env(BusAddr::Avr, ack()), {act(param(15), BusAddr::Avr)}},
        {env(BusAddr::Avr, ack()), {disarm}},
        {env(BusAddr::Avr, ack()), {act(param(38), BusAddr::Avr)}},
        {env(BusAddr::Avr, ack()), {disarm}},
        {env(BusAddr::Avr, ack()), {act(ModeSet{9}, BusAddr::Avr)}},
        {env(BusAddr::Avr, ack()), {}},  // waits for the mode's echo
        {env(BusAddr::Avr, ModeSet{9}), {disarm}},
        {env(BusAddr::Avr, ack()), {act(RadarCal{2438, 0}, BusAddr::Avr)}},
        {env(BusAddr::Avr, RadarCal{2438, 0}), {disarm}},
    });
    // Five writes take six disarms: one before each write and one to close. The sixth is still
    // unanswered here.
    EXPECT_FALSE(s.is_complete());
    s.feed(env(BusAddr::Avr, ack()), t0);
    EXPECT_TRUE(s.is_complete());
}

// Without parameters and radar calibration those steps are left out, not sent empty: the first
// acknowledgement leads straight to the mode, and its echo to the closing disarm.
TEST(AvrConfigSequencer, ModeOnly) {
    auto [s, first] = AvrConfigSequencer::start(AvrSettings::mode_only(DetectionMode::Putting));
    run_steps(s, {
        {env(BusAddr::Avr, ack()), {act(ModeSet{3}, BusAddr::Avr)}},
        {env(BusAddr::Avr, ModeSet{3}), {act(AvrConfigCmd{false}, BusAddr::Avr)}},
    });
    s.feed(env(BusAddr::Avr, ack()), t0);
    EXPECT_TRUE(s.is_complete());
}

// The frame rate of 10 goes out twice, inside the camera configuration and again as parameter 2,
// taken from the command given to start(). The configuration read back is not compared with the
// one sent: a default one moves the sequence on.
TEST(CameraConfigSequencer, Steps) {
    CamConfig cam;
    cam.framerate = 10;
    auto [s, first] = CameraConfigSequencer::start(Command(cam));
    EXPECT_EQ(first, (Actions{act(cam, BusAddr::Pi)}));
    run_steps(s, {
        {env(BusAddr::Avr, ack()), {}},
        {env(BusAddr::Pi, ack()), {act(CamConfigReq{}, BusAddr::Pi)}},
        {env(BusAddr::Pi, CamConfig{}), {act(CamState{1}, BusAddr::Pi)}},
        {env(BusAddr::Pi, ack()), {act(ParamValue{2, ParamValue::Int24{10}}, BusAddr::Pi)}},
    });
    s.feed(env(BusAddr::Pi, ack()), t0);
    EXPECT_TRUE(s.is_complete());
}

// The launch speed serves as a marker that tells one flight result from another.
FlightResult flight(double speed) {
    FlightResult f;
    f.launch_speed = speed;
    return f;
}

// The normal end of a shot: results are gathered as they come, the IDLE text makes the sequencer
// ask for the shot result, the club result leads to the arm command, and the AVR's acknowledgement
// with an armed text completes it.
TEST(ShotSequencer, IdlePathCollectsInArrivalOrder) {
    auto [s, first] = ShotSequencer::start(3s);
    EXPECT_EQ(first, (Actions{act(ShotDataAck{}, BusAddr::Avr), act(ShotDataAck{}, BusAddr::Avr)}));
    s.feed(env(BusAddr::Dsp, PrcData{1, {}}), t0);
    s.feed(env(BusAddr::Dsp, flight(60)), t0);
    s.feed(env(BusAddr::Dsp, PrcData{2, {}}), t0 + 1s);
    s.feed(env(BusAddr::Dsp, flight(61)), t0 + 1s);  // replaces the first; the drain stays
    // The 3 s run from the first flight result. If the second one at t0 + 1 s restarted them, the
    // deadline would be t0 + 4 s.
    EXPECT_EQ(s.drain_deadline(), t0 + 3s);
    s.feed(env(BusAddr::Dsp, FlightResultV1{}), t0);
    s.feed(env(BusAddr::Dsp, TrackingStatus{}), t0);
    s.feed(env(BusAddr::Dsp, ClubResult{}), t0);
    const auto latest = s.take_latest_result();
    ASSERT_TRUE(latest);
    EXPECT_TRUE(std::holds_alternative<ClubResult>(latest->value));  // the newest replaces an untaken one
    // Taking the result empties the slot, so there is nothing more to take until another result
    // arrives.
    EXPECT_FALSE(s.take_latest_result());
    s.feed(env(BusAddr::Dsp, ClubPrc{}), t0);
    EXPECT_EQ(s.feed(env(BusAddr::Dsp, ShotText{"IDLE"}), t0), (Actions{act(ShotResultReq{}, BusAddr::Avr)}));
    EXPECT_TRUE(s.feed(env(BusAddr::Avr, ack()), t0).empty());  // step 1 waits for the club result
    EXPECT_EQ(s.feed(env(BusAddr::Dsp, ClubResult{}), t0), (Actions{act(AvrConfigCmd{true}, BusAddr::Avr)}));
    s.feed(env(BusAddr::Dsp, ack()), t0);  // not from the AVR
    EXPECT_EQ(s.step(), 2);
    s.feed(env(BusAddr::Avr, ack()), t0);
    s.feed(env(BusAddr::Avr, text("ARMED CANCELLED")), t0);
    EXPECT_FALSE(s.is_complete());
    s.feed(env(BusAddr::Avr, text("ARMED")), t0);
    ASSERT_TRUE(s.is_complete());
    const ShotData d = std::move(s).take_data();
    // Only the newest flight result is kept, hence 61 and not 60, while the PrcData packets pile
    // up in the order they came.
    EXPECT_EQ(d.flight->launch_speed, 61);
    ASSERT_EQ(d.prc.size(), 2u);
    EXPECT_EQ(d.prc[0].sequence, 1);
    EXPECT_EQ(d.prc[1].sequence, 2);
    EXPECT_EQ(d.club_prc.size(), 1u);
}

// When no IDLE text comes, the 3 s after the flight result end the wait. The sequencer then goes
// straight to arming, without asking for the shot result.
TEST(ShotSequencer, DrainPathWithoutIdle) {
    auto [s, first] = ShotSequencer::start(3s);
    EXPECT_TRUE(s.check_drain_timeout(t0 + 10s).empty());  // no flight result yet: no deadline
    s.feed(env(BusAddr::Dsp, flight(60)), t0);
    EXPECT_TRUE(s.check_drain_timeout(t0 + 2999ms).empty());
    EXPECT_EQ(s.check_drain_timeout(t0 + 3s), (Actions{act(AvrConfigCmd{true}, BusAddr::Avr)}));
    EXPECT_EQ(s.step(), 2);
    s.feed(env(BusAddr::Dsp, ClubResult{}), t0 + 3s);  // after the drain: not kept
    // The deadline fires once only; a second arm command here would disturb the rearming already
    // under way.
    EXPECT_TRUE(s.check_drain_timeout(t0 + 9s).empty());
    s.feed(env(BusAddr::Avr, ack()), t0);
    s.feed(env(BusAddr::Avr, text("ARMED")), t0);
    ASSERT_TRUE(s.is_complete());
    EXPECT_FALSE(std::move(s).take_data().club);
}

// The IDLE text moves the sequencer on even if no flight result has come. One that arrives
// afterwards starts no drain, because the sequencer is now waiting for the club result.
TEST(ShotSequencer, IdleBeforeAnyFlight) {
    auto [s, first] = ShotSequencer::start(3s);
    EXPECT_EQ(s.feed(env(BusAddr::Dsp, ShotText{"IDLE"}), t0), (Actions{act(ShotResultReq{}, BusAddr::Avr)}));
    EXPECT_FALSE(s.drain_deadline());
    EXPECT_TRUE(s.feed(env(BusAddr::Dsp, flight(1)), t0).empty());
    EXPECT_FALSE(s.drain_deadline());
}

}  // namespace
}  // namespace kestrum::seq
