/*
 * Plays the device on a loopback TCP port, so that host code can be tested over a real socket. One
 * thread serves one host at a time: it splits the incoming bytes into frames, records them and
 * answers as the script says. Calls from the tests change shared state or queue frames under mu_,
 * then write to an eventfd that wakes the thread out of poll(). Two further helpers give addresses
 * for connections that hang and connections that are refused.
 */
#include "kestrum/tests/support/simulator.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kestrum/src/codec.hpp"
#include "kestrum/src/protocol/camera.hpp"

namespace kestrum::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Needed because the sockets here bind to port 0 and the kernel picks the real number.
std::uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Port 0 lets the kernel pick a free port, so simulators running side by side do not collide. The
// caller owns the returned descriptor.
int listen_on_loopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        throw std::runtime_error(std::string("simulator: cannot listen: ") + std::strerror(errno));
    }
    return fd;
}

// Frames built here are addressed to the App; only the sender varies, as the simulator speaks for
// several processors.
Bytes frame(BusAddr src, std::uint8_t type, Bytes payload) {
    return RawFrame{std::move(payload), BusAddr::App, src, type}.encode();
}

Bytes text_payload(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Longer text is cut at width. Shorter text leaves the bytes behind it as they were, and nothing
// is appended, so p must already be long enough.
void put_text(Bytes& p, std::size_t at, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < text.size() && i < width; ++i) p[at + i] = static_cast<std::uint8_t>(text[i]);
}

// The value is cut toward zero, encoded into a scratch buffer and copied over the bytes already in
// p, which must reach past the field.
void put_int24(Bytes& p, std::size_t at, double value) {
    Bytes tmp;
    write_int24(tmp, static_cast<std::int32_t>(value));
    std::copy(tmp.begin(), tmp.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
}

void put_float40(Bytes& p, std::size_t at, double value) {
    Bytes tmp;
    write_float40(tmp, value);
    std::copy(tmp.begin(), tmp.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
}

constexpr std::uint8_t kText = 0xE3, kShotText = 0xE5, kConfigAck = 0x95, kConfigNack = 0x94;

}  // namespace

// Speed, angles, distances and time are stored in thousandths, so an elevation of 12.25 becomes
// 12250; the spins are stored as whole numbers. Bytes not set here stay zero.
Bytes MevoSimulator::flight_payload(double ball_speed_mps, double carry_m) {
    Bytes p(157, 0);
    put_int24(p, 16, ball_speed_mps * 1000);
    put_int24(p, 19, -1.5 * 1000);   // azimuth
    put_int24(p, 22, 12.25 * 1000);  // elevation
    put_int24(p, 25, carry_m * 1000);
    put_int24(p, 28, 6.1 * 1000);    // flight time
    put_int24(p, 31, 30.5 * 1000);   // max height
    put_int24(p, 43, 2650);          // backspin
    put_int24(p, 46, -320);          // sidespin
    return p;
}

// The scales differ within this payload: speed and attack angle are in hundredths, the smash
// factor in thousandths. A club speed of 40.1 is stored as 4010, a factor of 1.45 as 1450.
Bytes MevoSimulator::club_payload(double club_speed_mps) {
    Bytes p(167, 0);
    p[1] = 1;
    put_int24(p, 5, club_speed_mps * 100);
    put_int24(p, 14, -2.5 * 100);  // attack angle
    put_int24(p, 23, 1.45 * 1000); // smash factor
    return p;
}

// Adds a closing zero byte, which the plain texts made by text_payload() do not have.
Bytes MevoSimulator::shot_text(std::string_view text) {
    Bytes p = text_payload(text);
    p.push_back(0);
    return p;
}

Bytes MevoSimulator::dsp_status(std::uint8_t state, std::uint8_t battery) {
    Bytes p(64, 0);
    p[0] = 0x80;
    p[1] = state;
    p[5] = 0x64;      // usb input
    p[40] = 0x01;     // temperature raw
    p[54] = 0x52;     // battery voltage
    p[62] = battery;  // power level, upper byte
    p[63] = 1;        // external power
    return p;
}

// The listener and the wake descriptor must exist before the thread starts, since run() polls both
// at once. The port is already listening when the constructor returns, so a host can connect right
// away.
MevoSimulator::MevoSimulator(SimScript script) : script_(std::move(script)) {
    listener_ = listen_on_loopback(4);
    port_ = local_port(listener_);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

// The order matters: set the flag, wake the thread so that it sees the flag, join it, and only
// then close the descriptors it was polling.
MevoSimulator::~MevoSimulator() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake();
    thread_.join();
    ::close(listener_);
    ::close(wake_fd_);
}

sockaddr_in MevoSimulator::address() const { return loopback(port_); }

// An eventfd adds up what is written, so several wakes before the thread looks become one. The
// result can be ignored: if the counter is full, a wake is pending anyway.
void MevoSimulator::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

// The change runs with mu_ held, so it should touch only the script it is given.
void MevoSimulator::update(const std::function<void(SimScript&)>& change) {
    {
        std::lock_guard lock(mu_);
        change(script_);
    }
    wake();  // a sleeping simulator looks at the script again, so a change to reading counts at once
}

void MevoSimulator::send(BusAddr src, std::uint8_t type, Bytes payload) { send_raw(frame(src, type, std::move(payload))); }

// The bytes go out as given, without framing, so a test can also send broken or partial frames.
void MevoSimulator::send_raw(Bytes bytes) {
    {
        std::lock_guard lock(mu_);
        outbox_.push_back(Outgoing{{std::move(bytes)}});
    }
    wake();
}

// Ties frames to one connection, where 0 stands for the current one. With connection 2 open, 0
// becomes 2, while 1 is recorded as not written at once and 1 is returned. Without a host, 0 stays
// 0 and is recorded the same way. Passing the returned number back in keeps later frames on the
// same connection.
std::size_t MevoSimulator::send_marked(std::uint64_t mark, std::vector<Bytes> frames, std::size_t connection) {
    {
        std::lock_guard lock(mu_);
        Outgoing o{std::move(frames), mark, connection == 0 && connected_ ? connections_ : connection};
        if (o.connection == 0 || o.connection != connections_ || !connected_) {
            delivered(o, false);
            return o.connection;
        }
        outbox_.push_back(std::move(o));
        connection = outbox_.back().connection;
    }
    wake();
    return connection;
}

// Must be called with mu_ held. A mark of 0 means that no record is kept.
void MevoSimulator::delivered(const Outgoing& o, bool written) {
    if (o.mark != 0) deliveries_.push_back(Delivery{o.mark, o.connection, written, std::chrono::steady_clock::now()});
}

std::vector<MevoSimulator::Delivery> MevoSimulator::deliveries() const {
    std::lock_guard lock(mu_);
    return deliveries_;
}

Bytes MevoSimulator::trigger_frame() { return frame(BusAddr::Dsp, kShotText, shot_text("BALL TRIGGER")); }

Bytes MevoSimulator::processed_frame() { return frame(BusAddr::Dsp, kShotText, shot_text("PROCESSED")); }

// If the trigger is refused, no results follow it.
void MevoSimulator::send_shot(const ShotScript& shot) {
    if (send_trigger()) send_results(shot);
}

// With busy_in_shot set, a trigger needs an armed device and uses the arming up. busy_ then stays
// set until send_results(), and run() leaves the host's commands unanswered for that time. Without
// the setting the trigger goes out in any state and changes none of it.
bool MevoSimulator::send_trigger() {
    {
        std::lock_guard lock(mu_);
        if (script_.busy_in_shot) {
            if (!armed_) return false;
            armed_ = false;
            busy_ = true;
        }
    }
    // The lock is released by now because send() takes it again.
    send(BusAddr::Dsp, kShotText, shot_text("BALL TRIGGER"));
    return true;
}

void MevoSimulator::send_results(const ShotScript& shot) {
    auto frames = results_frames(shot);
    {
        // The shot is over as its last frame goes out: the host's answer to it is answered.
        std::lock_guard lock(mu_);
        for (auto& f : frames) outbox_.push_back(Outgoing{{std::move(f)}});
        busy_ = false;
    }
    wake();
}

// Builds one shot's frames in sending order. The flags leave out single frames: without idle, for
// example, the host gets no closing text and has to end the shot by its own timeout.
std::vector<Bytes> MevoSimulator::results_frames(const ShotScript& shot) {
    std::vector<Bytes> frames;
    const auto add = [&](std::uint8_t type, Bytes payload) { frames.push_back(frame(BusAddr::Dsp, type, std::move(payload))); };
    if (shot.estimate) {
        Bytes v1(94, 0);
        put_int24(v1, 7, shot.ball_speed_mps * 1000);
        put_int24(v1, 13, shot.carry_m * 1000);
        add(0xE8, std::move(v1));
    }
    if (shot.processed) add(kShotText, shot_text("PROCESSED"));
    for (int i = 0; i < shot.prc_points; ++i) {
        Bytes prc(64, 0);
        prc[0] = 63;
        // Numbers the points from 0. It is a single byte, so it starts again at 0 after 255.
        prc[2] = static_cast<std::uint8_t>(i);
        prc[3] = 1;
        add(0xEC, std::move(prc));
    }
    if (shot.flight) add(0xD4, flight_payload(shot.ball_speed_mps, shot.carry_m));
    add(0xED, club_payload(40.1));
    add(0xEF, Bytes(138, 0));
    if (shot.idle) add(kShotText, shot_text("IDLE"));
    return frames;
}

// Only asks for the drop. The socket belongs to run(), which closes it in its next round, so the
// connection may still be open when this returns.
void MevoSimulator::drop_connection() {
    {
        std::lock_guard lock(mu_);
        drop_ = true;
    }
    wake();
}

std::vector<RawFrame> MevoSimulator::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

// Counts the connections accepted since the start and does not go down when one closes, so it is
// also the number of the latest connection as send_marked() uses it.
std::size_t MevoSimulator::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

std::size_t MevoSimulator::count(std::uint8_t type) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(),
                                                  [&](const RawFrame& f) { return f.type_id == type; }));
}

// The condition runs with mu_ held and sees the frames recorded since the start, including those
// that came before this call, so a fast answer is not missed. It is tried at once and again as
// frames arrive; false means that the time ran out.
bool MevoSimulator::wait_for(const std::function<bool(const std::vector<RawFrame>&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(received_); });
}

bool MevoSimulator::write_out(int fd, const Bytes& bytes) {
    bool split = false;
    {
        std::lock_guard lock(mu_);
        split = script_.split_writes;
    }
    // A split write sends one byte per call, so the host may see a frame in many pieces. For empty
    // input the step can be 0, but then the loop is not entered.
    const std::size_t step = split ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        // A short write counts as a failure. MSG_NOSIGNAL turns writing to a closed connection
        // into an error; otherwise SIGPIPE would by default end the test process.
        if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    }
    return true;
}

// Each round polls, accepts a host if there is none, sorts out the queue, writes, and then reads
// and answers. The connection and the splitter belong to this thread alone. Shared state is
// touched under mu_, which is released while writing, so a slow host does not hold up the tests'
// own calls.
void MevoSimulator::run() {
    int conn = -1;
    FrameSplitter splitter;
    std::uint8_t buf[4096];
    std::vector<Bytes> frames;
    // Called with the lock held.
    const auto close_locked = [&] {
        if (conn >= 0) ::close(conn);
        conn = -1;
        connected_ = false;
        // A half-received frame must not survive the connection, or it would be joined to the
        // first bytes of the next one.
        splitter = FrameSplitter();
    };
    const auto close_conn = [&] {
        std::lock_guard lock(mu_);
        close_locked();
    };
    for (;;) {
        bool reading = true;
        {
            std::lock_guard lock(mu_);
            reading = !script_.stop_reading;
        }
        // The second slot watches the connection, or the listener when there is none. A second
        // host therefore waits in the listen queue until the first is gone.
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {conn >= 0 ? conn : listener_, POLLIN, 0}};
        // poll() skips negative descriptors. Input then piles up in the socket, while wakes and
        // outgoing frames still work.
        if (conn >= 0 && !reading) fds[1].fd = -1;
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            // Reading sets the counter back to zero; without it poll() would return at once every
            // time.
            std::uint64_t n;
            (void)!::read(wake_fd_, &n, sizeof n);
        }
        if (conn < 0 && (fds[1].revents & POLLIN)) {
            conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                const int on = 1;
                ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::lock_guard lock(mu_);
                // A small buffer makes the host's writes stall sooner once the script stops
                // reading.
                if (script_.receive_buffer > 0) {
                    ::setsockopt(conn, SOL_SOCKET, SO_RCVBUF, &script_.receive_buffer, sizeof script_.receive_buffer);
                }
                ++connections_;
                connected_ = true;
                // The state starts afresh with each connection: armed only if the script's DSP
                // state is 6, not busy, no refusals counted and no armed text owed.
                armed_ = script_.dsp_state == 6;
                busy_ = false;
                nacks_sent_ = 0;
                armed_text_due_ = false;
            }
            // This event came from the listener. Left set, the code further down would take it for
            // input on the new connection and block in recv().
            fds[1].revents = 0;
        }
        std::vector<Outgoing> out;
        {
            std::lock_guard lock(mu_);
            if (stop_) break;
            // Pushed frames and drops wait for a connection; marked frames go out on theirs only.
            if (conn >= 0 && drop_) {
                drop_ = false;
                // Frames still queued are lost with the connection, and the marked ones are
                // recorded as not written.
                for (const auto& o : outbox_) delivered(o, false);
                outbox_.clear();
                close_locked();
            }
            // Unmarked frames stay queued. A marked one whose connection has gone, such as one for
            // connection 1 when 2 is open, is recorded as not written and removed.
            std::erase_if(outbox_, [&](const Outgoing& o) {
                if (o.mark == 0 || (conn >= 0 && o.connection == connections_)) return false;
                delivered(o, false);
                return true;
            });
            // Takes the whole queue at once, so the writes below can run without the lock.
            if (conn >= 0) out.swap(outbox_);
        }
        // A host that has closed its end never reads what is written now.
        bool host_closed = false;
        if (conn >= 0 && !out.empty()) {
            // send() can still succeed after the peer has closed, so its result alone would not
            // tell. The zero timeout only asks for the present state.
            pollfd hup{conn, POLLRDHUP, 0};
            host_closed = ::poll(&hup, 1, 0) > 0 && (hup.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }
        for (const auto& o : out) {
            // Only marked frames are held back, as they are the ones with a delivery record. After
            // a failed write the other frames of the same entry are skipped.
            bool written = !(o.mark != 0 && host_closed);
            for (const auto& b : o.frames)
                if (written) written = write_out(conn, b);
            std::lock_guard lock(mu_);
            delivered(o, written);
        }
        if (conn < 0) continue;
        if (fds[1].fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        // Zero means that the host closed the connection and a negative value is an error. Either
        // way the next round goes back to the listener.
        if (n <= 0) {
            close_conn();
            continue;
        }
        frames.clear();
        // One read may bring several frames or only part of one; the splitter keeps an unfinished
        // rest for the next read.
        splitter.feed_into(ByteView(buf, static_cast<std::size_t>(n)), frames);
        Bytes replies;
        bool close_after = false;
        for (const Bytes& raw : frames) {
            auto f = RawFrame::parse(raw);
            if (!f) continue;
            std::vector<Bytes> r;
            {
                std::lock_guard lock(mu_);
                received_.push_back(*f);
                cv_.notify_all();
                // Counts the frames recorded since the start, not only those of this connection.
                if (script_.close_after_frames >= 0 && received_.size() >= static_cast<std::size_t>(script_.close_after_frames)) {
                    close_after = true;
                }
                // A silent or busy device, or an ignored type, still records the frame but gives
                // no answer.
                if (!script_.silent && !busy_ && !script_.ignore_types.count(f->type_id)) handle(*f, r);
            }
            for (auto& b : r) replies.insert(replies.end(), b.begin(), b.end());
            if (close_after) break;
        }
        // Written before the closing below, so the frame that triggers the close still gets its
        // answer.
        if (!replies.empty()) write_out(conn, replies);
        if (close_after) {
            std::lock_guard lock(mu_);
            // Works once. received_ keeps its frames, so a limit left in place would close the
            // next connection at its first frame.
            script_.close_after_frames = -1;
            close_locked();
        }
    }
    close_conn();
}

// The device's answer to one command (called with the lock held).
void MevoSimulator::handle(const RawFrame& f, std::vector<Bytes>& out) {
    const BusAddr to = f.dest;
    // The payload names the acknowledging processor and the command type being answered.
    const auto ack = [&](BusAddr from) { out.push_back(frame(from, kConfigAck, {0x02, to_byte(from), f.type_id})); };
    switch (f.type_id) {
        case 0xAA:
            if (to == BusAddr::Dsp) {
                // Being armed overrides the scripted state with 6, the same value that counts as
                // armed when a host connects.
                out.push_back(frame(BusAddr::Dsp, 0xAA, dsp_status(armed_ ? 6 : script_.dsp_state)));
            } else if (to == BusAddr::Avr) {
                Bytes p(25, 0);
                p[0] = 1;
                p[1] = armed_ ? 3 : 1;
                put_float40(p, 10, 25.5);
                put_float40(p, 15, 1.5);
                put_float40(p, 20, -0.5);
                out.push_back(frame(BusAddr::Avr, 0xAA, std::move(p)));
            } else if (to == BusAddr::Pi && !script_.pi_status_unanswered) {
                out.push_back(frame(BusAddr::Pi, 0xAA, {0x01, 0x02}));
                // An armed text held back when arming follows the Pi's status here, which gives
                // the host the other of the two possible orders. If the script leaves the Pi's
                // status unanswered, the text is not sent either.
                if (armed_text_due_) {
                    armed_text_due_ = false;
                    out.push_back(frame(BusAddr::Avr, kText, text_payload("ARMED")));
                }
            }
            break;
        case 0x48: out.push_back(frame(BusAddr::Dsp, 0xC8, {0x01, 0x02, 0x03})); break;
        case 0x67: {
            Bytes p(75, 0);
            put_text(p, 27, "MEVO+", 16);
            put_text(p, 43, "FW 1.2.3", 16);
            out.push_back(frame(to, 0xE7, std::move(p)));
            break;
        }
        // The text carries the number asked for: a second payload byte of 8 gives PROD-8, and a
        // payload too short to hold one gives PROD-0.
        case 0xFD: out.push_back(frame(to, 0xFD, shot_text("PROD-" + std::to_string(f.payload.size() > 1 ? f.payload[1] : 0)))); break;
        case 0x21: out.push_back(frame(to, 0xA0, Bytes(69, 0))); break;
        // The request's fourth byte comes back in the same place, or 0 if the request is shorter.
        case 0xBE: out.push_back(frame(to, 0xBF, {0x06, 0, 0, f.payload.size() > 3 ? f.payload[3] : std::uint8_t{0}, 0, 0, 1})); break;
        case 0xD2: out.push_back(frame(BusAddr::Avr, 0xD3, {1, 2, 3})); break;
        case 0xD0: out.push_back(frame(BusAddr::Avr, 0xD1, {4, 5})); break;
        case 0x23: out.push_back(frame(BusAddr::Avr, 0xA2, {7, 8})); break;
        case 0x9B: out.push_back(frame(BusAddr::Avr, 0x9B, f.payload)); break;
        case 0x83: {
            protocol::CamConfig c;
            c.resolution_width = 1024;
            c.resolution_height = 768;
            out.push_back(frame(BusAddr::Pi, 0x82, c.encode()));
            break;
        }
        case 0xDE: {
            // The two texts fill the payload to its end: the name takes 16 bytes from 21, the
            // password 16 from 37, and 37 + 16 = 53. The password is filled in only when the
            // request's second byte is 0x08.
            Bytes p(53, 0);
            put_text(p, 21, script_.ssid, 16);
            if (f.payload.size() > 1 && f.payload[1] == 0x08) put_text(p, 37, script_.password, 16);
            out.push_back(frame(BusAddr::Pi, 0xDE, std::move(p)));
            break;
        }
        case 0xB0: {
            const bool arm = f.payload.size() > 1 && f.payload[1] == 1;
            // The first nack_arms arm commands of a connection are refused and leave the state
            // alone. With a value of 2 the third attempt is accepted.
            if (arm && nacks_sent_ < script_.nack_arms) {
                ++nacks_sent_;
                out.push_back(frame(BusAddr::Avr, kConfigNack, {0x02, 0x30, 0xB0}));
                break;
            }
            ack(BusAddr::Avr);
            if (arm) {
                armed_ = true;
                if (script_.armed_text_before_pi) out.push_back(frame(BusAddr::Avr, kText, text_payload("ARMED")));
                else armed_text_due_ = true;
            } else if (armed_) {
                // The two texts are sent only if the device was armed; otherwise a disarm gets
                // just the acknowledgement.
                armed_ = false;
                out.push_back(frame(BusAddr::Avr, kText, text_payload("ARMED CANCELLED")));
                out.push_back(frame(BusAddr::Avr, kText, text_payload("System State: READY")));
            }
            break;
        }
        case 0xBF:
        case 0x82:
        case 0x81: ack(to); break;
        case 0xA5:
        // These two types are confirmed by an echo of their payload and get no acknowledgement
        // frame.
        case 0xA4: out.push_back(frame(BusAddr::Avr, f.type_id, f.payload)); break;
        // Gives the same club payload as a shot does, whether or not a shot came before.
        case 0x6D: out.push_back(frame(BusAddr::Dsp, 0xED, club_payload(40.1))); break;
        default: break;
    }
}

PortBlocker::PortBlocker() {
    // Nothing here calls accept(), and a backlog of 0 keeps the queue short, so a few connections
    // fill it.
    listener_ = listen_on_loopback(0);
    port_ = local_port(listener_);
    const sockaddr_in a = address();
    // Fill the accept queue; further connection attempts then wait for ever.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang this
        // constructor.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        // Kept open until the destructor, so that the places in the queue stay taken.
        fillers_.push_back(fd);
    }
}

PortBlocker::~PortBlocker() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
}

sockaddr_in PortBlocker::address() const { return loopback(port_); }

// Binding finds a free port and closing gives it up again with no one listening, so a connection
// to it is refused as long as no other socket starts listening there.
sockaddr_in refused_address() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const std::uint16_t port = local_port(fd);
    ::close(fd);
    return loopback(port);
}

}  // namespace kestrum::test
