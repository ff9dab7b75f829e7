#pragma once
// A Mevo on 127.0.0.1 for tests: it speaks the device's side of the handshake, the
// configuration, arming, keepalives and shots, follows a script (stay silent, refuse, drop
// the connection, split writes, stop reading) and records every frame it receives. Frames
// can also be pushed at any time, corrupt ones included.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "kestrum/src/frame.hpp"

namespace kestrum::test {

struct SimScript {
    bool silent = false;                   // answer nothing
    std::set<std::uint8_t> ignore_types;   // command types left unanswered
    int nack_arms = 0;                     // refuse this many arm commands first
    bool armed_text_before_pi = true;      // "ARMED" right after the arm is taken (else after the next Pi status)
    bool pi_status_unanswered = false;     // the camera computer leaves status polls unanswered
    std::uint8_t dsp_state = 2;            // 6: the device reports itself armed
    bool split_writes = false;             // one byte per write
    int close_after_frames = -1;           // drop the connection after receiving this many frames
    bool stop_reading = false;             // never read the socket again
    int receive_buffer = 0;                // SO_RCVBUF of accepted connections when set
    // As a real device: a swing only while armed, which disarms it, and from its trigger until
    // its results are out no command is answered.
    bool busy_in_shot = false;
    std::string ssid = "FS-Mevo-4711";
    std::string password = "fairway-secret";
};

// What a shot sends, in order: trigger, (estimate), processed, results, (idle).
struct ShotScript {
    bool estimate = false;      // a FlightResultV1 before "PROCESSED"
    bool processed = true;      // "PROCESSED" before the results (else it went out before, on its own)
    bool flight = true;
    bool idle = true;           // "IDLE" after the results (else the host re-arms after the drain)
    int prc_points = 2;         // PrcData messages
    double ball_speed_mps = 67.2;
    double carry_m = 180.5;
};

class MevoSimulator {
public:
    explicit MevoSimulator(SimScript script = {});
    ~MevoSimulator();
    MevoSimulator(const MevoSimulator&) = delete;
    MevoSimulator& operator=(const MevoSimulator&) = delete;

    std::uint16_t port() const { return port_; }
    sockaddr_in address() const;

    void update(const std::function<void(SimScript&)>& change);
    // An unsolicited frame from `src`, or raw bytes as they are.
    void send(BusAddr src, std::uint8_t type, Bytes payload);
    void send_raw(Bytes bytes);
    void send_shot(const ShotScript& shot = {});
    // The two halves of a shot, for a test that acts between the swing and its results. False:
    // the device, unarmed, saw no swing (busy_in_shot only).
    bool send_trigger();
    void send_results(const ShotScript& shot = {});
    // Closes the current connection (the next one is accepted).
    void drop_connection();

    // Frames pushed with a mark go out on one connection only: the one given (counted from 1),
    // or the one open now. A mark whose connection has ended, or whose host has closed it, is
    // dropped instead of waiting for the next one. What became of each is recorded. The
    // connection it was bound to; 0 when none is open (it is dropped at once).
    std::size_t send_marked(std::uint64_t mark, std::vector<Bytes> frames, std::size_t connection = 0);
    struct Delivery {
        std::uint64_t mark = 0;
        std::size_t connection = 0;
        bool written = false;  // every frame went whole into the connection's socket
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Delivery> deliveries() const;
    // The frames a shot sends, as send_trigger() and send_results() push them.
    static Bytes trigger_frame();
    static Bytes processed_frame();
    static std::vector<Bytes> results_frames(const ShotScript& shot);

    std::vector<RawFrame> received() const;
    std::size_t connections() const;
    // Waits until `done` holds for the received frames, at most `timeout`.
    bool wait_for(const std::function<bool(const std::vector<RawFrame>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Frames of one command type received so far.
    std::size_t count(std::uint8_t type) const;

    // Payload builders for the device's results.
    static Bytes flight_payload(double ball_speed_mps, double carry_m);
    static Bytes club_payload(double club_speed_mps);
    static Bytes shot_text(std::string_view text);
    // The DSP's long-form status: its state (6: armed) and the battery in percent.
    static Bytes dsp_status(std::uint8_t state, std::uint8_t battery = 87);

private:
    void run();
    void handle(const RawFrame& f, std::vector<Bytes>& replies);
    // False when the socket took less than the whole of it.
    bool write_out(int fd, const Bytes& bytes);
    void wake();

    int listener_ = -1;
    int wake_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    SimScript script_;
    std::vector<RawFrame> received_;
    struct Outgoing {
        std::vector<Bytes> frames;
        std::uint64_t mark = 0;      // 0: unmarked, waits for a connection
        std::size_t connection = 0;  // a marked one's connection
    };
    // Records what became of a marked one (called with the lock held).
    void delivered(const Outgoing& o, bool written);
    std::vector<Outgoing> outbox_;
    std::vector<Delivery> deliveries_;
    bool connected_ = false;
    bool drop_ = false;
    bool stop_ = false;
    bool armed_ = false;
    int nacks_sent_ = 0;
    bool armed_text_due_ = false;
    bool busy_ = false;  // in a shot: commands go unanswered
    std::size_t connections_ = 0;
    std::thread thread_;
};

// A listening port whose backlog is full, so a connect to it hangs until its time-out.
class PortBlocker {
public:
    PortBlocker();
    ~PortBlocker();
    sockaddr_in address() const;

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
sockaddr_in refused_address();

}  // namespace kestrum::test
