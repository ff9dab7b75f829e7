/*
 * Plays one schedule against the real program with a fake on each side of it: a simulated Mevo, an
 * R10 and a Square behind a fake BlueZ on a private bus, a GSPro, an Open Connect client and a
 * poster of settings. The main thread starts them, performs the steps at their times and stops the
 * program. While steps run, mostly tickets, marks and instants are kept. Only after the program
 * has ended does settling ask the fakes what really went out, and fill the books in an order where
 * later parts use earlier ones. The timeline is shared by all threads.
 */
#include "app/tests/support/soak_rig.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/open_connect_client.hpp"
#include "app/tests/support/program.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "model/src/config/json_form.hpp"
#include "palvory/tests/r10_peripheral.hpp"
#include "quindle/tests/omni.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace wrenfold::testing::soak {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// These ids name the devices in the fake world and are the targets of injected hangs; the Square's
// is also the address written into its configuration section, so the two must stay the same
// string.
constexpr const char* kR10Id = "AA:BB:CC:DD:EE:FF";
constexpr const char* kSquareId = "AA:BB:CC:DD:EE:01";
// Put into the Square's address when a step moves it away; moving it back restores kSquareId.
constexpr const char* kOtherSquare = "SquareGolf 99FF";
// The program's log: every target at debug but the web server's, whose lines say nothing of shots.
constexpr const char* kLog = "WRENFOLD_LOG=wrenfold=debug,wrenfold::actors::web=info";

// Books and timeline run on the wall clock. Instants taken on the steady clock, such as those of
// the D-Bus signals, must go through wall() before they are compared with these.
TimePoint now() { return std::chrono::system_clock::now(); }

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
// Takes only the port, turned from network to host order; the host is written as loopback whatever
// the socket address holds.
std::string address(const sockaddr_in& a) { return address(ntohs(a.sin_port)); }

// What a fake GSPro does: accepts the program's connections (while it is there), reads and answers
// each on a thread of its own as it is told to, and keeps every one to the end.
class GsProSide {
public:
    // The lag history starts with an entry made before the first accept, so prompt() can read its
    // front without a check.
    GsProSide(Timeline& timeline, bool heartbeats, milliseconds lag)
        : timeline_(timeline), heartbeats_(heartbeats), lag_(lag), lags_{{now(), lag}} {
        // Started in the body, once all members exist, because the loop uses the listener, the
        // mutex and the flags at once.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~GsProSide() { stop(); }

    const net::SocketAddr& address() const { return listener_.address(); }
    // Counts ended connections too, since none is taken out of the list; start() uses it to see
    // that the program has connected at least once.
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

    // Notes the instant of the change, from which prompt() later works out when GSPro was prompt,
    // and hands the lag to the connections in the list. A connection made later takes lag_ when it
    // is created.
    void set_lag(milliseconds lag) {
        lag_ = lag;
        std::lock_guard lock(mutex_);
        lags_.push_back({now(), lag});
        for (auto& c : connections_) c.log->set_lag(lag);
    }
    // Touches only connections accepted from now on: an open one keeps the way of answering it was
    // made with, and its record says which that was.
    void set_heartbeats(bool answered) { heartbeats_ = answered; }
    // Stops only the accepting. A connection already open stays open, which is why the step that
    // sends GSPro away drops it as well.
    void away(bool away) { accepting_ = !away; }

    // Closes the connection open now, its unanswered messages left so.
    void drop() {
        GsProLog* open = latest_open();
        if (!open) {
            timeline_.add_now("gspro", "no connection to drop");
            return;
        }
        open->close();
        timeline_.add_now("gspro", "dropped the connection");
    }
    void send_club(const std::string& code) {
        GsProLog* open = latest_open();
        // Doubled braces are fmt's way to write single ones. The code goes in without JSON
        // escaping, so it must hold no quote or backslash.
        const auto text = fmt::format(R"({{"Code":201,"Message":"GSPro Player Information","Player":{{"Handed":"RH","Club":"{}"}}}})", code);
        if (!open || !open->try_send(text)) timeline_.add_now("gspro", "no connection to send the club on");
    }

    // Once the program has ended: every connection read to its end (bounded), then no more taken.
    void finish(std::chrono::milliseconds bound) {
        // The lock is taken afresh for each look, so the acceptor can still add a connection in
        // between. With no connection the wait ends at once. When the bound runs out the result is
        // ignored: a connection still open then simply has no end in its receipts.
        eventually(
            [&] {
                std::lock_guard lock(mutex_);
                return std::all_of(connections_.begin(), connections_.end(),
                                   [](const Connection& c) { return c.log->ended_at().has_value(); });
            },
            bound, 20ms);
        stop();
    }

    std::vector<Receipt> receipts() const {
        std::lock_guard lock(mutex_);
        std::vector<Receipt> out;
        // Receipts come grouped by connection in the order of acceptance, not sorted by time over
        // all of them. The number is the index plus one, the same number tell() writes into the
        // timeline.
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            const auto& c = connections_[i];
            const auto ended = c.log->ended_at();
            for (const auto& sent : c.log->shots()) {
                Receipt r;
                r.connection = i + 1;
                r.at = wall(sent.at);
                r.message = sent.message;
                r.answered = sent.answered;
                if (sent.answered) r.answered_at = wall(sent.answered_at);
                r.heartbeats_answered = c.heartbeats;
                // Left empty while the connection is open, so a reader can tell a shot left
                // unanswered at the end of its connection from one whose connection had not ended.
                if (ended) r.connection_ended = wall(*ended);
                out.push_back(std::move(r));
            }
        }
        return out;
    }

    // When GSPro took the program's shots promptly: a connection open, its answers no later than
    // `prompt` after what they answer.
    std::vector<std::pair<TimePoint, std::optional<TimePoint>>> prompt(milliseconds prompt) const {
        // Walks the lag history once per connection and cuts its life into prompt stretches. With
        // a limit of 200 ms, a connection open from 5 s to 30 s and lags of 50 ms at 0 s, 500 ms
        // at 10 s and 100 ms at 20 s, the result is 5 to 10 s and 20 to 30 s.
        std::lock_guard lock(mutex_);
        std::vector<std::pair<TimePoint, std::optional<TimePoint>>> out;
        for (const auto& c : connections_) {
            const auto ended = c.log->ended_at();
            const std::optional<TimePoint> to = ended ? std::optional(wall(*ended)) : std::nullopt;
            std::optional<TimePoint> from;
            milliseconds lag = lags_.front().second;
            for (const auto& [at, l] : lags_) {
                // A change up to the accept only settles which lag the connection began with; it
                // opens or closes no stretch.
                if (at <= c.accepted) {
                    lag = l;
                    continue;
                }
                // Relies on the history being in order of time: once one change is past the end,
                // the later ones are too.
                if (to && at >= *to) break;
                // Only crossing the limit counts. A change from 50 ms to 100 ms under a limit of
                // 200 ms takes neither branch, and the stretch runs on unbroken.
                if (l > prompt && lag <= prompt) out.push_back({from.value_or(c.accepted), at});
                if (l <= prompt && lag > prompt) from = at;
                lag = l;
            }
            // The last stretch runs to the connection's end, or stays open when it has not ended.
            if (lag <= prompt) out.push_back({from.value_or(c.accepted), to});
        }
        return out;
    }

    // GSPro's side of the timeline: its connections and what it read on each.
    void tell(Timeline& timeline) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            const auto& c = connections_[i];
            if (const auto ended = c.log->ended_at())
                timeline.add(wall(*ended), "gspro", fmt::format("connection {} ended", i + 1));
            for (const auto& sent : c.log->shots()) {
                const auto& m = sent.message;
                timeline.add(wall(sent.at), "gspro",
                             fmt::format("connection {} read shot #{} ({:.3f} mph{}){}", i + 1, m.shot_number,
                                         m.ball_data.speed, m.shot_data_options.contains_club_data ? ", club data" : "",
                                         sent.answered ? "" : ", never answered"));
                if (sent.answered) timeline.add(wall(sent.answered_at), "gspro", fmt::format("connection {} answered shot #{}", i + 1, m.shot_number));
            }
        }
    }

private:
    struct Connection {
        std::unique_ptr<GsProLog> log;
        // As it was at the accept, since the connection's log cannot be asked for it in this code;
        // receipts() copies it into each receipt.
        bool heartbeats;
        TimePoint accepted;
    };

    void accept_loop() {
        while (running_) {
            if (!accepting_) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            // The bounded wait brings the loop back to running_ regularly, so stop() can join the
            // thread even when nobody connects.
            auto peer = listener_.accept(100ms);
            if (!peer) continue;
            // Read once, so the way the log answers and the value kept in the record agree even if
            // a step changes the flag in between.
            const bool heartbeats = heartbeats_;
            auto log = std::make_unique<GsProLog>(std::move(*peer), heartbeats ? GsProLog::Answers::Every : GsProLog::Answers::Shots,
                                                  lag_.load());
            // Taken only now, after the accept and the making of the log, so that neither holds up
            // a step that needs the list.
            std::lock_guard lock(mutex_);
            connections_.push_back({std::move(log), heartbeats, now()});
            timeline_.add_now("gspro", fmt::format("accepted connection {}{}", connections_.size(),
                                                   heartbeats ? "" : " (heartbeats unanswered)"));
        }
    }
    // The pointer stays good after the lock is let go: connections are only ever added, and each
    // log sits behind its own unique_ptr, so a growing vector does not move it.
    GsProLog* latest_open() {
        std::lock_guard lock(mutex_);
        // Searched from the newest back, because the program may have connected again while older
        // entries remain in the list.
        for (auto c = connections_.rbegin(); c != connections_.rend(); ++c)
            if (!c->log->ended_at()) return c->log.get();
        return nullptr;
    }
    // May be called twice, by finish() and by the destructor; the second call finds nothing to
    // join.
    void stop() {
        running_ = false;
        if (acceptor_.joinable()) acceptor_.join();
    }

    Timeline& timeline_;
    FakeSimulator listener_;
    // Guards the connections and the lag history. The flags and the current lag are atomics, so
    // the accept loop can read them without it.
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::atomic<bool> heartbeats_;
    std::atomic<milliseconds> lag_;
    std::vector<std::pair<TimePoint, milliseconds>> lags_;  // from each instant on
    std::atomic<bool> accepting_{true};
    std::atomic<bool> running_{true};
    std::thread acceptor_;
};

// An Open Connect program: connects when it has a shot to send, counts the program's "Shot
// received" answers as they come, in order, and connects again once the server let it go.
class OpenConnectSide {
public:
    struct Sent {
        std::uint32_t shot;
        TimePoint at;
        std::size_t connection;
        // Empty until an answer has been matched to this shot, and left so when the connection
        // ends first.
        std::optional<TimePoint> answered;
    };

    OpenConnectSide(std::uint16_t port, Timeline& timeline) : port_(port), timeline_(timeline) {
        reader_ = std::thread([this] { read_loop(); });
    }
    ~OpenConnectSide() { stop(); }

    // False when no connection could be had.
    bool send(std::uint32_t shot, double mph) {
        // Held over the connect, the write and the bookkeeping. The reader needs the same lock to
        // receive, so an answer cannot be handled before the shot it belongs to stands in
        // awaiting_.
        std::lock_guard lock(mutex_);
        // No valid socket means either the first shot or that the reader saw the last connection
        // end; both are met by connecting anew.
        if (!socket_.valid()) {
            socket_ = Socket::connect(port_);
            if (!socket_.valid()) return false;
            ++connection_;
            // Half an answer left from the connection before must not be joined to the first bytes
            // of this one. The shots awaiting an answer were already cleared by the reader when
            // that connection ended.
            pending_.clear();
        }
        sent_.push_back({shot, now(), connection_, std::nullopt});
        // A failed write still returns true: there was a connection, and the shot is already in
        // sent_, where its missing answer tells the books it was not delivered. The number sent is
        // the schedule's plus 1000, so shot 3 goes out as 1003.
        if (!socket_.send_all(ball_shot_text("Soak", 1000 + shot, mph))) return true;  // never answered
        awaiting_.push_back(sent_.size() - 1);
        return true;
    }

    // Reads what the program sent to the end (the program has ended), then stops.
    void stop() {
        running_ = false;
        if (reader_.joinable()) reader_.join();
    }
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void read_loop() {
        while (running_) {
            // The descriptor is fetched under the lock but polled without it, so a step that sends
            // a shot does not wait for the poll. It cannot change meanwhile: only this thread
            // resets the socket, and send() replaces it only when it is invalid.
            int fd = -1;
            {
                std::lock_guard lock(mutex_);
                fd = socket_.fd();
            }
            if (fd < 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::lock_guard lock(mutex_);
            char chunk[4096];
            // Must not block, since the lock is held here and send() would be stuck behind it.
            const auto n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // An orderly end and a real error are treated alike. Shots still waiting are forgotten
            // here and keep an empty answer; resetting the socket is what makes the next send()
            // connect again.
            if (n <= 0) {
                timeline_.add_now("openconnect", fmt::format("connection {} ended", connection_));
                socket_.reset();
                awaiting_.clear();
                continue;
            }
            // Bytes are gathered because one read may bring part of an answer or several. The
            // complete ones are counted below, and the rest waits for the next chunk.
            pending_.append(chunk, static_cast<std::size_t>(n));
            // Answers carry no tie to a shot that is used here, so order does it. With shots 4 and
            // 5 waiting, two answers in one chunk mark 4 and then 5 with this instant; an answer
            // beyond those waiting is ignored.
            for (auto k = take_shot_answers(pending_); k > 0 && !awaiting_.empty(); --k) {
                sent_[awaiting_.front()].answered = now();
                awaiting_.pop_front();
            }
        }
    }

    std::uint16_t port_;
    Timeline& timeline_;
    mutable std::mutex mutex_;
    Socket socket_;
    std::size_t connection_ = 0;
    std::string pending_;
    // Holds indices into sent_, oldest first. Indices stay right while the vector grows, where
    // pointers would not.
    std::deque<std::size_t> awaiting_;
    std::vector<Sent> sent_;
    std::atomic<bool> running_{true};
    std::thread reader_;
};

// Saves, one after another on a thread of their own, as a user would post them: a slow answer
// (a removal waits for a device's release) holds no step of the schedule.
class Saver {
public:
    struct Save {
        std::string what;
        Action action;
        TimePoint posted;
        TimePoint answered;
        // Stays 0 when the settings could not be read and nothing was posted. Settling passes over
        // whatever is not 200.
        int status = 0;
        std::string body;
        // The settings as the save found them and as it posted them.
        std::optional<config::WrenfoldConfig> before, after;
    };

    Saver(std::uint16_t port, Timeline& timeline) : port_(port), timeline_(timeline) {
        worker_ = std::thread([this] { work(); });
    }
    ~Saver() { finish(); }

    // Returns at once. The change runs later on the worker's thread, so it must hold its own
    // copies of what it needs rather than refer to the caller's locals.
    void post(Action action, std::string scope, std::function<void(config::WrenfoldConfig&)> change) {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(action), std::move(scope), std::move(change)});
        wake_.notify_one();
    }
    // Does not discard what is queued: the worker leaves only once the queue is empty, so this
    // waits for the jobs left and their answers.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        if (worker_.joinable()) worker_.join();
    }
    std::vector<Save> saves() const {
        std::lock_guard lock(mutex_);
        return saves_;
    }

private:
    struct Job {
        Action action;
        std::string scope;
        std::function<void(config::WrenfoldConfig&)> change;
    };
    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
                // Woken with an empty queue, the worker can only have been told to finish. With
                // jobs left it goes on, even when done_ is set.
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            Save save{describe(job.action), job.action};
            // Read anew for each job, with no lock held. As jobs run one at a time, a save starts
            // from settings that already include the one answered before it, and does not undo it.
            auto live = config::read_json(get(port_, "/api/settings").body);
            // Taken after the read and before the post: this is the instant from which the books
            // count a cut or a restart.
            save.posted = now();
            if (live) {
                // Copied before the change is made in place. Settling compares the two copies to
                // see whether the save altered something that needs a new session.
                save.before = *live;
                job.change(*live);
                save.after = *live;
                // The whole configuration is posted, though only one section was changed; the
                // scope names that section.
                const auto answer = post_json(port_, "/api/settings?scope=" + job.scope, config::to_json(*live));
                save.status = answer.status;
                save.body = answer.body;
            } else {
                save.body = "the settings could not be read";
            }
            save.answered = now();
            timeline_.add(save.answered, "schedule",
                          fmt::format("{}: answered {} {} after {:.3f} s", save.what, save.status, save.body,
                                      std::chrono::duration<double>(save.answered - save.posted).count()));
            std::lock_guard lock(mutex_);
            saves_.push_back(std::move(save));
        }
    }

    std::uint16_t port_;
    Timeline& timeline_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<Save> saves_;
    bool done_ = false;
    std::thread worker_;
};

// How long a Bluetooth notification may take from the fake world through the D-Bus daemon to the
// program, on two busy cores: what a session ending for a save may not have read yet.
constexpr milliseconds kInTransit{200};
// GSPro is prompt while it answers this soon.
constexpr milliseconds kPromptLag{200};
// The Square sends a ball without club data once its club report has not come this long.
constexpr milliseconds kClubWait{5000};
// The Mevo's drain after results that no "IDLE" ends.
constexpr milliseconds kMevoDrain{3000};

// The states a device shows while it records a swing and processes it.
bool square_shooting(int state) { return state == quindle::testing::Omni::state_shot || state == quindle::testing::Omni::state_done; }
// Takes a plain int, as its counterpart for the Square does, so that swings_of() can be handed
// either one as a function pointer.
bool r10_shooting(int state) {
    using palvory::proto::launch_monitor::state::StateType;
    return state == static_cast<int>(StateType::Recording) || state == static_cast<int>(StateType::Processing);
}

// A section of the configuration, when it has one under key "0".
template <class Table>
auto* section(Table& table) {
    // Gives null when the section has been removed, which callers use to leave a removed monitor
    // alone. The pointer leads into the table and is good only while that entry stays.
    const auto it = table.find("0");
    return it == table.end() ? nullptr : &it->second;
}

// Sets what `save` sets.
void apply(const Save& save, config::WrenfoldConfig& c) {
    using orvane::units::Distance;
    // One value serves all settings: its number is read as a length, a share, a code or a switch
    // (anything but 0 is on), its text as a name or a club. A setting whose section is gone
    // changes nothing, and the settings are then posted as they were read.
    const auto v = save_value(save);
    auto* mevo = section(c.mevo);
    auto* r10 = section(c.r10);
    auto* square = section(c.square);
    switch (save.setting) {
        case Setting::MevoRange: if (mevo) mevo->range = Distance::Feet(v.number); break;
        case Setting::MevoSurfaceHeight: if (mevo) mevo->surface_height = Distance::Millimeters(v.number); break;
        case Setting::MevoTrackPct: if (mevo) mevo->track_pct = v.number; break;
        case Setting::MevoUseEstimated: if (mevo) mevo->use_estimated = v.number != 0; break;
        case Setting::MevoBallType: if (mevo) mevo->ball_type = static_cast<std::uint8_t>(v.number); break;
        case Setting::MevoName: if (mevo) mevo->name = v.text; break;
        case Setting::R10Range: if (r10) r10->range = Distance::Meters(v.number); break;
        case Setting::R10Name: if (r10) r10->name = v.text; break;
        case Setting::SquareClub: if (square) square->club = v.text; break;
        case Setting::SquareAdvancedSpin: if (square) square->advanced_spin = v.number != 0; break;
        case Setting::SquareDiscardZeroSpin: if (square) square->discard_non_putting_zero_spin = v.number != 0; break;
        case Setting::SquareCalibration:
            // Replaces the whole map, with the second entry 6 above the first: a value of 20 gives
            // 20 for DR and 26 for 7I.
            if (square) square->dot_bottom_to_face_centre_mm = config::CalibrationMap{{"DR", v.number}, {"7I", v.number + 6}};
            break;
        case Setting::SquareName: if (square) square->name = v.text; break;
        case Setting::OpenConnectName:
            if (auto* oc = section(c.openconnect_server)) oc->name = v.text;
            break;
        case Setting::GsProName:
            if (auto* link = section(c.gspro)) link->name = v.text;
            break;
    }
}

// Gives each part of a shot a number of its own: shot 3 has 13 for its start and 14 for its
// results, shot 4 has 17 and 18. This holds while a part is below 4. Widening before the product
// keeps large shot numbers from wrapping.
std::uint64_t mark(std::uint32_t shot, int part) { return std::uint64_t{shot} * 4 + static_cast<std::uint64_t>(part); }

// Lets a wait ask for more occurrences than there were before, where a plain search would be
// content with an old line.
std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The steps run on the caller's thread, and the maps of tickets, traces and connections belong to
// it alone. What the watcher or the fake world's listener also touches has its own mutex, and
// saves are handed to the saver's queue.
class Rig {
public:
    // The schedule is held by reference and must outlive the rig. The GSPro side takes the
    // timeline by reference too, which works because the timeline is declared, and so built,
    // before it.
    Rig(const std::filesystem::path& dir, const Schedule& schedule)
        : dir_(dir), schedule_(schedule), gspro_(timeline_, schedule.heartbeats_answered, schedule.lag) {}
    // The watcher must be joined before the members it reads go away. After a normal run settling
    // has already done so and this does nothing.
    ~Rig() { stop_watching(); }

    Outcome run() {
        Outcome out;
        // A failed start still goes through finish(), so whatever was started is stopped and the
        // caller gets the problems, the log and the timeline so far.
        if (!start(out)) return finish(std::move(out));
        perform_all(out);
        return finish(std::move(out));
    }

private:
    // A Bluetooth device's states and reports, in order.
    struct Trace {
        TimePoint at;
        enum Kind { State, Report } kind;
        int state = 0;   // the state it entered
        // Kept because a shooting state begins a swing only when the state left was one at rest.
        int before = 0;  // the state it left
        std::uint32_t shot = 0;
        // 0 when no notification was sent for it.
        std::uint64_t ticket = 0;  // of its notification (the last one, for the R10)
        bool club = true;          // a Square report's club request answered
    };

    bool start(Outcome& out) {
        // The program is pointed at this bus through DBUS_SYSTEM_BUS_ADDRESS below, so it finds
        // the fake BlueZ where it would otherwise look for the machine's own.
        auto bus = ble::fake_bluez::PrivateBus::start();
        if (!bus) {
            out.problems.push_back("no private bus: " + bus.error().text());
            return false;
        }
        bus_ = std::move(*bus);
        world_->add_adapter({.id = "hci0"});
        r10_.emplace(world_, palvory::test::R10Spec{.id = kR10Id});
        omni_.emplace(world_, quindle::testing::OmniSpec{.id = kSquareId});
        auto service = ble::fake_bluez::Service::start(world_, bus_->address());
        if (!service) {
            out.problems.push_back("no fake BlueZ: " + service.error().text());
            return false;
        }
        service_ = std::move(*service);
        // After the service: each notification is seen once its D-Bus signal is out.
        world_listener_ = world_->listen([this](const ble::fake::WorldEvent& e) { heard(e); });

        web_port_ = free_port();
        oc_port_ = free_port();
        config::WrenfoldConfig config;
        config.webserver.emplace("0", config::WebserverSection{"Web Server", address(web_port_)});
        config::GsProSection link = config::GsProSection::defaults();
        link.address = gspro_.address().to_string();
        config.gspro.emplace("0", link);
        // The monitors' sections are kept as members as well as written to the file, because a
        // later step that adds a removed monitor puts these same sections back.
        mevo_section_.name = "Mevo";
        mevo_section_.address = address(mevo_.port());
        config.mevo.emplace("0", mevo_section_);
        r10_section_.name = "R10";
        config.r10.emplace("0", r10_section_);
        square_section_.name = "Square";
        square_section_.address = kSquareId;
        config.square.emplace("0", square_section_);
        oc_section_ = config::OpenConnectServerSection{"Program", address(oc_port_)};
        config.openconnect_server.emplace("0", oc_section_);
        // The temporary stream is closed at the end of this statement, so the file is whole before
        // the program on the next line is started with it.
        std::ofstream(dir_ / "config.toml") << config::to_toml(config);
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"),
                         std::vector<std::string>{kLog, "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()});
        oc_.emplace(oc_port_, timeline_);
        saver_.emplace(web_port_, timeline_);
        // Set before the thread starts: the watcher's loop would otherwise see false and end at
        // once.
        watching_ = true;
        watcher_ = std::thread([this] { watch(); });

        // Every monitor the schedule uses ready (the R10's search scans its full 10 s first); the
        // others get ready meanwhile.
        std::set<Monitor> used;
        // Only monitors the schedule touches are waited for; the readiness check counts the others
        // as ready without looking for their lines.
        for (const auto& step : schedule_.steps) std::visit([&](const auto& a) { used_by(a, used); }, step.action);
        const auto ready = [&] {
            const auto all = program_->out();
            const auto has = [&](Monitor m, std::string_view line) { return !used.contains(m) || all.find(line) != std::string::npos; };
            return gspro_.connections() > 0 && has(Monitor::Mevo, "armed -- mode=") && has(Monitor::Square, "armed with") &&
                   has(Monitor::R10, "armed \u2014 waiting for shots") &&
                   has(Monitor::OpenConnect, "openconnect server: listening on");
        };
        // On a time-out the watcher, the saver and the program are already running. finish() sees
        // the program there and not stopped, and shuts all of it down.
        if (!eventually(ready, 120s, 50ms)) {
            out.problems.push_back("the program was not ready with every monitor within 120 s");
            return false;
        }
        return true;
    }

    // The monitor a step shoots with or acts on.
    template <class A>
    static void used_by(const A& a, std::set<Monitor>& used) {
        if constexpr (std::is_same_v<A, MevoStart> || std::is_same_v<A, MevoResults> || std::is_same_v<A, MevoTee> ||
                      std::is_same_v<A, MevoCamera> || std::is_same_v<A, MevoAddress> || std::is_same_v<A, MevoSilent> ||
                      std::is_same_v<A, MevoClose>)
            used.insert(Monitor::Mevo);
        else if constexpr (std::is_same_v<A, R10Shot> || std::is_same_v<A, R10State>)
            used.insert(Monitor::R10);
        else if constexpr (std::is_same_v<A, SquareShot> || std::is_same_v<A, SquareAgain> || std::is_same_v<A, SquareAddress> ||
                           std::is_same_v<A, SquareState> || std::is_same_v<A, SquareBattery>)
            used.insert(Monitor::Square);
        else if constexpr (std::is_same_v<A, Save>) {
            // A setting that belongs to no monitor, such as GSPro's name, adds none to wait for.
            if (const auto m = monitor_of(a.setting)) used.insert(*m);
        } else if constexpr (std::is_same_v<A, SaveAtLetGo>)
            used.insert(a.device);
        else if constexpr (std::is_same_v<A, OpenConnectShot>)
            used.insert(Monitor::OpenConnect);
        else if constexpr (std::is_same_v<A, Remove> || std::is_same_v<A, Add>)
            used.insert(a.monitor);
        else if constexpr (std::is_same_v<A, Hang>)
            used.insert(a.device);
    }

    void perform_all(Outcome& out) {
        // Set again here, so that the times shown count from the first step and not from the
        // start-up, which may have taken up to two minutes.
        origin_ = now();
        auto base = Steady::now();
        timeline_.add(origin_, "schedule", "the schedule starts");
        for (const auto& step : schedule_.steps) {
            // Steps are placed against one base and not after one another, so a step that takes
            // long does not push back the later ones; one whose time has passed runs at once.
            std::this_thread::sleep_until(base + step.at);
            if (const auto* a = std::get_if<Await>(&step.action)) {
                timeline_.add_now("schedule", describe(step.action));
                // A wait that fails is noted as a problem and the schedule goes on from here.
                if (!await(*a)) out.problems.push_back(describe(step.action) + ": it never came (60 s)");
                // Moves the base so that later steps keep their distance from the awaited event.
                // If a wait placed at 10 s ends at 14 s, the base moves 4 s later, and the step at
                // 12 s runs at 16 s, still 2 s after it.
                base = Steady::now() - step.at;
                continue;
            }
            timeline_.add_now("schedule", describe(step.action));
            // Ends the schedule: steps placed after a Ctrl-C are not performed. A schedule without
            // one is stopped in the same way after its last step.
            if (std::holds_alternative<CtrlC>(step.action)) {
                stop(out);
                return;
            }
            perform(step.action);
        }
        stop(out);
    }

    bool await(const Await& a) {
        switch (a.what) {
            case Awaited::R10Disconnect:
            case Awaited::SquareDisconnect: {
                const std::string id = a.what == Awaited::R10Disconnect ? kR10Id : kSquareId;
                // Counted on entering the wait, so a Disconnect that came before it does not
                // satisfy it. The short pause between looks brings the next step close to the
                // call.
                const int before = world_->calls(ble::fake::Op::Disconnect, id);
                return eventually([&] { return world_->calls(ble::fake::Op::Disconnect, id) > before; }, 60s, 1ms);
            }
            case Awaited::MevoArmed:
                // Compared with the count taken when the camera or address step was performed, not
                // now, so an arming that came between that step and this wait still counts.
                return eventually([&] { return occurrences(program_->out(), "armed -- mode=") > mevo_armed_before_; }, 60s, 10ms);
            case Awaited::ReportsOnTheWire: {
                // Looked at without a pause: the step after it comes as soon as they are out.
                std::vector<std::uint64_t> waiting;
                // An R10 message may take several notifications; they go in order, so the last one
                // stands for the message. A report that got no ticket has nothing to wait for.
                for (const auto& [shot, tickets] : r10_tickets_)
                    if (!tickets.empty()) waiting.push_back(tickets.back());
                for (const auto* tickets : {&square_tickets_, &square_again_})
                    for (const auto& [shot, list] : *tickets) waiting.insert(waiting.end(), list.begin(), list.end());
                return eventually(
                    [&] {
                        // Reports that went out, or that the world decided not to deliver, leave
                        // the list, so a lost one does not hold the wait up and a settled one is
                        // not looked up again.
                        std::erase_if(waiting, [&](std::uint64_t t) { return gone_out(t); });
                        return waiting.empty();
                    },
                    10s, 0ms);
            }
        }
        return false;
    }

    // What the fake BlueZ sent, as it sent it.
    void heard(const ble::fake::WorldEvent& e) {
        // Runs as the fake world tells its events, not as a step, hence the lock. The value is
        // kept with its instant because an event has no ticket; on_wire() finds the match later by
        // device, bytes and time.
        if (const auto* n = std::get_if<ble::fake::ValueNotified>(&e)) {
            std::lock_guard lock(emitted_mutex_);
            emitted_.push_back({n->peripheral, n->value, Steady::now()});
        } else if (const auto* c = std::get_if<ble::fake::ConnectionChanged>(&e); c && c->connected) {
            std::lock_guard lock(emitted_mutex_);
            ++connects_[c->peripheral];
        }
    }
    // The number of connects so far also serves as the name of a connection: the same count at two
    // instants means the device has not connected again in between.
    int connects(const std::string& peripheral) const {
        std::lock_guard lock(emitted_mutex_);
        const auto it = connects_.find(peripheral);
        return it == connects_.end() ? 0 : it->second;
    }
    // When the notification behind the ticket went out as a D-Bus signal: none when it did not go
    // out (or not yet).
    std::optional<TimePoint> on_wire(std::uint64_t ticket) const {
        const auto n = world_->notified(ticket);
        if (!n || !n->delivered) return std::nullopt;
        // Only tickets passed through keep() can be timed, because the search needs the bytes. For
        // the earlier notifications of an R10 message, which are not kept, this gives none even
        // when they were delivered.
        const auto sent = sent_.find(ticket);
        std::lock_guard lock(emitted_mutex_);
        // The world tells a notification once its listeners had it: the signal is the latest of
        // that value before then.
        if (sent != sent_.end())
            for (auto e = emitted_.rbegin(); e != emitted_.rend(); ++e)
                if (e->at <= n->at && e->peripheral == sent->second.first && e->value == sent->second.second)
                    return wall(e->at);
        return std::nullopt;
    }
    // The notification went out, or could not.
    bool gone_out(std::uint64_t ticket) const {
        // False as long as the world has not decided on the ticket, or has delivered it with its
        // signal not yet found among those heard. The ticket must be one given to keep(), or a
        // delivered one would stay false.
        const auto n = world_->notified(ticket);
        return n && (!n->delivered || on_wire(ticket));
    }
    std::uint64_t keep(std::uint64_t ticket, std::string peripheral, ble::Bytes value) {
        sent_[ticket] = {std::move(peripheral), std::move(value)};
        return ticket;
    }

    // Watches the devices' Disconnect calls (a failed link being let go), and posts the saves
    // that wait for one.
    void watch() {
        // Starts from the calls made before the watcher began, so these are not reported as new.
        std::map<Monitor, int> seen;
        for (const auto m : {Monitor::R10, Monitor::Square}) seen[m] = world_->calls(ble::fake::Op::Disconnect, device_id(m));
        while (watching_) {
            for (const auto m : {Monitor::R10, Monitor::Square}) {
                const int calls = world_->calls(ble::fake::Op::Disconnect, device_id(m));
                // Several calls between two looks are noted as one, at the instant they were seen,
                // which is a few milliseconds after the call at most while the machine keeps up.
                if (calls <= seen[m]) continue;
                seen[m] = calls;
                const auto at = now();
                timeline_.add(at, m == Monitor::R10 ? "r10" : "square", "the program called its Disconnect");
                std::lock_guard lock(watch_mutex_);
                disconnect_calls_[m].push_back(at);
            }
            {
                std::lock_guard lock(watch_mutex_);
                for (auto& p : let_go_saves_) {
                    // The wait runs from the moment the call is seen, not from when the step was
                    // performed.
                    if (!p.due && seen[p.save.device] > p.calls) p.due = Steady::now() + p.save.after;
                    if (p.due && Steady::now() >= *p.due) {
                        // Only puts the save on the saver's queue, so the watcher's lock is not
                        // held while the program answers.
                        post_save(p.save, p.save.save);
                        p.done = true;
                    } else if (!p.due && Steady::now() > p.armed + 30s) {
                        timeline_.add_now("schedule", describe(p.save) + ": no Disconnect call came in 30 s; not saved");
                        p.done = true;
                    }
                }
                // Done saves are taken out after the loop, as erasing inside it would upset the
                // iteration.
                std::erase_if(let_go_saves_, [](const PendingSave& p) { return p.done; });
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    void stop_watching() {
        watching_ = false;
        if (watcher_.joinable()) watcher_.join();
    }
    // Meant for the two Bluetooth monitors: whatever is not the R10 gets the Square's id.
    static std::string device_id(Monitor m) { return m == Monitor::R10 ? kR10Id : kSquareId; }

    void post_save(Action action, const Save& save) {
        const auto m = monitor_of(save.setting);
        // The action handed on may be the step that waited for a Disconnect and not the plain
        // save, so the timeline describes the step as scheduled while the change still comes from
        // the save. A setting of no monitor is posted under GSPro's section.
        saver_->post(std::move(action), m ? std::string(section_id(*m)) : std::string("gspro.0"),
                     [save](config::WrenfoldConfig& c) { apply(save, c); });
    }

    void perform(const Action& action) {
        std::visit([&](const auto& a) { perform_one(a); }, action);
    }

    void perform_one(const MevoStart& a) {
        auto& shot = books_.shot(Monitor::Mevo, a.shot);
        shot.how = describe(a);
        // A swing begun by "PROCESSED" alone holds a restart for 3 s instead of the usual 30,
        // which settling reads from this flag.
        shot.lone_processed = !a.trigger && a.processed;
        shot.sent = now();
        std::vector<kestrum::Bytes> frames;
        if (a.trigger) frames.push_back(kestrum::test::MevoSimulator::trigger_frame());
        if (a.processed) frames.push_back(kestrum::test::MevoSimulator::processed_frame());
        const auto connection = mevo_.send_marked(mark(a.shot, 1), std::move(frames));
        // Remembered so that the results go to the same connection. 0 stands for no connection,
        // and settling words the reason for an undelivered shot from it.
        mevo_connection_[a.shot] = connection;
        if (connection == 0) timeline_.add_now("mevo", fmt::format("shot {}: no connection to send it on", a.shot));
    }
    void perform_one(const MevoResults& a) {
        auto& shot = books_.shot(Monitor::Mevo, a.shot);
        // A shot whose start was not performed also reads as 0 here and is left alone in the same
        // way.
        const auto connection = mevo_connection_[a.shot];
        if (connection == 0) return;  // its start went nowhere: the device has no shot
        kestrum::test::ShotScript script{.processed = a.processed,
                                         .idle = a.idle,
                                         .ball_speed_mps = shot.values.speed_mps,
                                         .carry_m = shot.values.carry_m.value_or(180)};
        shot.results_sent = true;
        shot.may_wait = a.idle ? 0ms : kMevoDrain;
        // Naming the connection keeps the results off a newer one: had the Mevo been reconnected
        // since the start, they would otherwise reach a session that knows nothing of this swing.
        mevo_.send_marked(mark(a.shot, 2), kestrum::test::MevoSimulator::results_frames(script), connection);
    }
    void perform_one(const R10Shot& a) {
        // Returns before the books are asked for the shot, so a shot that could not be made leaves
        // only its line in the timeline and is not counted as sent.
        if (!r10_->awake()) {
            timeline_.add_now("r10", fmt::format("shot {}: the R10 was not woken on its connection: no shot", a.shot));
            return;
        }
        auto& shot = books_.shot(Monitor::R10, a.shot);
        shot.how = "its shot report";
        shot.sent = now();
        // The device's own shot number is the schedule's plus 1000. The spin is read without a
        // check, so an R10 shot of the schedule must have its back spin set.
        palvory::test::ShotValues v{.shot_id = 1000 + a.shot};
        v.ball = palvory::test::ShotValues::Ball{static_cast<float>(shot.values.speed_mps), 12.5f, -1.5f, 0.0f,
                                                 static_cast<float>(*shot.values.back_spin)};
        v.club = palvory::test::ShotValues::Club{40.0f, 1.5f, -2.5f, -3.0f};
        auto tickets = r10_->shot(v);
        if (!tickets.empty())
            keep(tickets.back(), kR10Id, palvory::test::device_protobuf(r10_->spec().handle, palvory::test::shot_message(v)).back().value);
        // Reads the last ticket before the next line moves the list away. A report does not change
        // the device's state, so the state left is the current one.
        r10_trace_.push_back({*shot.sent, Trace::Report, 0, r10_state_, a.shot, tickets.empty() ? 0 : tickets.back()});
        r10_tickets_[a.shot] = std::move(tickets);
    }
    void perform_one(const R10State& a) {
        const auto at = now();
        auto tickets = r10_->state(a.state);
        if (!tickets.empty())
            keep(tickets.back(), kR10Id, palvory::test::device_protobuf(r10_->spec().handle, palvory::test::state_message(a.state)).back().value);
        r10_trace_.push_back({at, Trace::State, a.state, r10_state_, 0, tickets.empty() ? 0 : tickets.back()});
        // Follows the device even when no notification went out, so the next entry still names the
        // state it really left.
        r10_state_ = a.state;
    }
    static quindle::testing::Bytes square_ball(const Shot& shot) {
        // The frame depends on the shot's values alone, so sending a shot again gives the same
        // bytes. The spin is narrowed to 16 bits and must fit; one of 2500 goes out with 2650
        // before it.
        const auto back = static_cast<std::int16_t>(*shot.values.back_spin);
        return quindle::testing::ball_frame(shot.values.speed_mps, 12.5, -1.5, static_cast<std::uint16_t>(back + 150), back, 300);
    }
    static quindle::testing::Bytes square_club() { return quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0}); }
    void perform_one(const SquareShot& a) {
        if (!omni_->armed()) {
            timeline_.add_now("square", fmt::format("shot {}: the Square was not armed on its connection: no shot", a.shot));
            return;
        }
        auto& shot = books_.shot(Monitor::Square, a.shot);
        shot.how = a.club ? "its ball report" : "its ball report, its club request answered by nothing";
        shot.sent = now();
        // Set whether or not the club request will be answered: GSPro's receipt may come that much
        // later than the ball report without being late.
        shot.may_wait = kClubWait;
        const auto ball = square_ball(shot);
        const auto ticket = keep(omni_->shoot(ball, a.club ? std::optional(square_club()) : std::nullopt), kSquareId, ball);
        square_tickets_[a.shot].push_back(ticket);
        // Noted so that a repeat can tell whether it would still go out on the connection that had
        // the first report.
        square_connection_[a.shot] = connects(kSquareId);
        square_trace_.push_back({*shot.sent, Trace::Report, 0, omni_->state(), a.shot, ticket, a.club});
    }
    void perform_one(const SquareAgain& a) {
        // There is nothing to repeat when the first report was not made, and a Square that is not
        // armed sends none.
        if (!square_tickets_.contains(a.shot) || !omni_->armed()) return;
        // A report sent again on another connection is another session's first: not sent.
        if (connects(kSquareId) != square_connection_[a.shot]) {
            timeline_.add_now("square", fmt::format("shot {}: the Square connected again since its report: not sent again", a.shot));
            return;
        }
        auto& shot = books_.shot(Monitor::Square, a.shot);
        shot.how += ", then the same again";
        const auto ball = square_ball(shot);
        square_again_[a.shot].push_back(keep(a.club ? omni_->shoot(ball, square_club()) : omni_->send(ball), kSquareId, ball));
    }
    void perform_one(const SquareState& a) {
        const auto at = now();
        // Read before the change, which overwrites it.
        const std::uint8_t before = omni_->state();
        const auto ticket = omni_->set_state(a.state, a.told);
        // A state change that was not told has no ticket. It still enters the trace, because the
        // device's swing is real whether or not the program heard of it.
        if (ticket) keep(*ticket, kSquareId, quindle::testing::ack_frame(a.state));
        square_trace_.push_back({at, Trace::State, a.state, before, 0, ticket.value_or(0)});
    }
    void perform_one(const SquareBattery& a) {
        for (int i = 0; i < a.frames; ++i) omni_->send(quindle::testing::battery_frame(static_cast<std::uint8_t>(80 - i % 2), 1));
    }
    void perform_one(const Save& a) { post_save(a, a); }
    void perform_one(const SaveAtLetGo& a) {
        // The count is asked of the world and not of the watcher, which may lag by a call: a
        // Disconnect made before this step but not yet noticed will not set the save off.
        std::lock_guard lock(watch_mutex_);
        let_go_saves_.push_back({a, world_->calls(ble::fake::Op::Disconnect, device_id(a.device)), Steady::now()});
    }
    void perform_one(const OpenConnectShot& a) {
        auto& shot = books_.shot(Monitor::OpenConnect, a.shot);
        shot.how = "a program's shot";
        shot.sent = now();
        if (!oc_->send(a.shot, shot.values.speed_mph)) {
            // Nothing was written, so the shot must not count as sent.
            shot.sent.reset();
            timeline_.add_now("openconnect", fmt::format("shot {}: no connection to the server", a.shot));
        }
    }
    void perform_one(const Club& a) { gspro_.send_club(a.code); }
    void perform_one(const MevoTee& a) {
        const double inches = a.inches;
        saver_->post(a, "mevo.0", [inches](config::WrenfoldConfig& c) {
            if (c.mevo.contains("0")) c.mevo.at("0").tee_height = orvane::units::Distance::Inches(inches);
        });
    }
    void perform_one(const MevoCamera& a) {
        // Counted before the save is queued, so the arming it brings about is seen as new however
        // soon it comes.
        mevo_armed_before_ = occurrences(program_->out(), "armed -- mode=");
        // A word other than the two named gives the standard mode.
        const auto mode = a.mode == "fusion"       ? config::CameraMode::Fusion
                          : a.mode == "raw_fusion" ? config::CameraMode::RawFusion
                                                   : config::CameraMode::Standard;
        saver_->post(a, "mevo.0", [mode](config::WrenfoldConfig& c) {
            if (c.mevo.contains("0")) c.mevo.at("0").camera_mode = mode;
        });
    }
    void perform_one(const MevoAddress& a) {
        mevo_armed_before_ = occurrences(program_->out(), "armed -- mode=");
        // Home is the simulator's own port. Away is either the blocker's port, for a connection
        // attempt that hangs, or an address meant to refuse it.
        const std::string to = !a.away ? address(mevo_.port()) : a.hanging ? address(blocker_.address()) : address(refused_);
        saver_->post(a, "mevo.0", [to](config::WrenfoldConfig& c) {
            if (c.mevo.contains("0")) c.mevo.at("0").address = to;
        });
    }
    void perform_one(const SquareAddress& a) {
        const std::string to = a.away ? kOtherSquare : kSquareId;
        saver_->post(a, "square.0", [to](config::WrenfoldConfig& c) {
            if (c.square.contains("0")) c.square.at("0").address = to;
        });
    }
    void perform_one(const Remove& a) {
        saver_->post(a, std::string(section_id(a.monitor)), [m = a.monitor](config::WrenfoldConfig& c) {
            switch (m) {
                case Monitor::Mevo: c.mevo.erase("0"); break;
                case Monitor::R10: c.r10.erase("0"); break;
                case Monitor::Square: c.square.erase("0"); break;
                case Monitor::OpenConnect: c.openconnect_server.erase("0"); break;
            }
        });
    }
    void perform_one(const Add& a) {
        // Sections go back as they were written at the start, so settings saved for the monitor
        // before its removal are not kept. Copies are captured, since the change runs on the
        // saver's thread.
        auto mevo = mevo_section_;
        mevo.address = address(mevo_.port());
        saver_->post(a, std::string(section_id(a.monitor)),
                     [m = a.monitor, mevo, r10 = r10_section_, square = square_section_, oc = oc_section_](config::WrenfoldConfig& c) {
                         switch (m) {
                             case Monitor::Mevo: c.mevo.insert_or_assign("0", mevo); break;
                             case Monitor::R10: c.r10.insert_or_assign("0", r10); break;
                             case Monitor::Square: c.square.insert_or_assign("0", square); break;
                             case Monitor::OpenConnect: c.openconnect_server.insert_or_assign("0", oc); break;
                         }
                     });
    }
    void perform_one(const GsProLag& a) { gspro_.set_lag(a.lag); }
    void perform_one(const GsProDrop&) { gspro_.drop(); }
    void perform_one(const GsProAway&) {
        // Accepting stops first: the other way round the program could connect again between the
        // two calls.
        gspro_.away(true);
        gspro_.drop();
    }
    void perform_one(const GsProBack&) { gspro_.away(false); }
    void perform_one(const GsProHeartbeats& a) { gspro_.set_heartbeats(a.answered); }
    void perform_one(const MevoSilent& a) {
        mevo_silences_.push_back({now(), a.silent});
        mevo_.update([silent = a.silent](kestrum::test::SimScript& s) { s.silent = silent; });
    }
    void perform_one(const MevoClose&) {
        mevo_.drop_connection();
        books_.mevo_end(now());
    }
    void perform_one(const Hang& a) {
        // Only hanging writes are noted. They hold back shots already read, so the books must
        // allow for the wait; a hanging Disconnect or scan stop is not entered as one.
        if (a.call == Call::Write) write_hangs_[a.device].push_back(now());
        const auto op = a.call == Call::Write        ? ble::fake::Op::Write
                        : a.call == Call::Disconnect ? ble::fake::Op::Disconnect
                                                     : ble::fake::Op::StopScan;
        // A scan belongs to the adapter and not to a device, so its hang is aimed there.
        const std::string target = a.call == Call::StopScan ? "hci0" : a.device == Monitor::R10 ? kR10Id : kSquareId;
        world_->inject({.op = op, .target = target, .delay = a.delay});
    }
    // Both are handled in perform_all() before it gets this far; the empty overloads are there
    // because the visit must compile for each kind of action.
    void perform_one(const Await&) {}
    void perform_one(const CtrlC&) {}

    void stop(Outcome& out) {
        // Taken before the signal is sent, so a report that goes out while the program is stopping
        // falls inside the cut.
        const auto at = now();
        books_.cut({std::nullopt, at, std::nullopt, "after Ctrl-C", 0ms, true});
        books_.mevo_end(at);
        const auto began = Steady::now();
        out.exit_code = program_->interrupt(60s);
        out.stop_took = std::chrono::duration_cast<milliseconds>(Steady::now() - began);
        timeline_.add_now("schedule", fmt::format("the program exited ({}) {:.3f} s after Ctrl-C",
                                                  out.exit_code ? std::to_string(*out.exit_code) : "not at all",
                                                  std::chrono::duration<double>(out.stop_took).count()));
        // A missing or failing exit is reported in place of slowness, so one stop gives at most
        // one problem.
        if (!out.exit_code || *out.exit_code != 0)
            out.problems.push_back(fmt::format("the program exited with {} after Ctrl-C",
                                               out.exit_code ? std::to_string(*out.exit_code) : "nothing in 60 s"));
        else if (out.stop_took > kStopBound)
            out.problems.push_back(fmt::format("the program took {:.3f} s to stop after Ctrl-C, more than {} s",
                                               std::chrono::duration<double>(out.stop_took).count(),
                                               kStopBound.count() / 1000));
        // Keeps finish() from interrupting a second time and entering a second cut.
        stopped_ = true;
    }

    // What the fakes delivered, into the books and the timeline.
    void settle(Outcome& out) {
        // The order matters. The watcher can still queue saves, so it ends before the saver, which
        // then works off its queue; only after that are the fakes' records read, when nothing adds
        // to them on the schedule's behalf.
        stop_watching();
        if (saver_) saver_->finish();
        gspro_.finish(5s);
        if (oc_) oc_->stop();
        // The world's thread decides each notification in turn: all of them by now.
        const auto notified = [&](std::uint64_t ticket) {
            std::optional<ble::fake::World::Notified> n;
            eventually([&] { return (n = world_->notified(ticket)).has_value(); }, 5s, 5ms);
            return n;
        };
        const auto deliveries = mevo_.deliveries();
        const auto mevo_delivery = [&](std::uint64_t m) -> std::optional<kestrum::test::MevoSimulator::Delivery> {
            for (const auto& d : deliveries)
                if (d.mark == m) return d;
            return std::nullopt;
        };
        for (const auto& [number, connection] : mevo_connection_) {
            auto& shot = books_.shot(Monitor::Mevo, number);
            const auto start = mevo_delivery(mark(number, 1));
            // The start decides delivery for the Mevo: once its first frames were written the shot
            // counts, whether or not its results followed.
            if (start && start->written) {
                shot.delivered = wall(start->at);
                timeline_.add(*shot.delivered, "mevo", fmt::format("shot {} begun on the wire (connection {})", number, start->connection));
            } else {
                shot.undelivered = connection == 0 ? "no connection" : "its connection had ended";
            }
            if (const auto results = mevo_delivery(mark(number, 2))) {
                if (results->written) shot.results = wall(results->at);
                timeline_.add(wall(results->at), "mevo",
                              fmt::format("shot {}: its results {}", number, results->written ? "on the wire" : "not written: the connection had ended"));
            }
        }
        // A Bluetooth report counts from its D-Bus signal: what the program can read from then on.
        const auto wire = [&](std::uint64_t ticket) {
            (void)notified(ticket);
            return on_wire(ticket);
        };
        for (const auto& [number, tickets] : r10_tickets_) {
            auto& shot = books_.shot(Monitor::R10, number);
            // A message counts only when all its notifications were delivered. With three of them
            // and the second lost, the program cannot put it together, so the shot is not
            // delivered; otherwise it counts from the signal of the last.
            bool all = !tickets.empty();
            for (const auto t : tickets) {
                const auto n = notified(t);
                if (!n || !n->delivered) all = false;
            }
            if (all) shot.delivered = wire(tickets.back());
            if (!shot.delivered) shot.undelivered = "the R10 was not connected and subscribed";
            timeline_.add(shot.delivered.value_or(*shot.sent), "r10", fmt::format("shot {} {}", number, shot.delivered ? "on the wire" : "not delivered"));
        }
        for (const auto& [number, tickets] : square_tickets_) {
            auto& shot = books_.shot(Monitor::Square, number);
            for (const auto t : tickets) {
                const auto at = wire(t);
                if (at) shot.delivered = at;
                timeline_.add(at.value_or(*shot.sent), "square", fmt::format("shot {}'s ball report {}", number, at ? "on the wire" : "not delivered"));
            }
            if (const auto again = square_again_.find(number); again != square_again_.end())
                for (const auto t : again->second) {
                    const auto at = wire(t);
                    if (at) {
                        shot.again.push_back(*at);
                        // When the first report did not go out, the first repeat that did stands
                        // as the shot's delivery, and it is listed among the repeats as well.
                        if (!shot.delivered) shot.delivered = at;
                    }
                    timeline_.add(at.value_or(*shot.sent), "square",
                                  fmt::format("shot {}'s ball report again {}", number, at ? "on the wire" : "not delivered"));
                }
            if (!shot.delivered) shot.undelivered = "the Square was not connected and subscribed";
        }
        // Not there when the start failed before the program was launched.
        if (oc_)
            for (const auto& sent : oc_->sent()) {
                auto& shot = books_.shot(Monitor::OpenConnect, sent.shot);
                timeline_.add(sent.at, "openconnect", fmt::format("shot {} written (connection {})", sent.shot, sent.connection));
                if (sent.answered) {
                    shot.delivered = sent.answered;
                    timeline_.add(*sent.answered, "openconnect", fmt::format("shot {} answered \"Shot received\"", sent.shot));
                } else {
                    shot.undelivered = "never answered \"Shot received\"";
                }
            }
        // Comes after the shots are settled, because the swings take their delivery, results and
        // waits from them.
        swings(wire);
        // The saves: what they cut off, and which need a new session.
        if (saver_) {
            bool square_away = false;
            for (const auto& save : saver_->saves()) {
                if (save.status != 200) continue;  // nothing changed
                // Gives the program time to take the device back before its reports count again. A
                // monitor removed at 100 s and added by a save at 130 s is cut from 100 to 136 s.
                const auto margin = 6s;
                std::visit(
                    [&](const auto& a) {
                        using A = std::decay_t<decltype(a)>;
                        if constexpr (std::is_same_v<A, Remove>) {
                            books_.cut({a.monitor, save.posted, std::nullopt, "its section was removed", 0ms, true});
                            if (a.monitor == Monitor::Mevo) books_.mevo_end(save.posted);
                        } else if constexpr (std::is_same_v<A, Add>) {
                            books_.close_cut(a.monitor, "its section was removed", save.posted + margin);
                        } else if constexpr (std::is_same_v<A, SquareAddress>) {
                            // A second move while the Square is already away must not open another
                            // cut for the same reason.
                            if (a.away && !square_away)
                                books_.cut({Monitor::Square, save.posted, std::nullopt, "its address was moved", kInTransit});
                            if (!a.away) books_.close_cut(Monitor::Square, "its address was moved", save.posted + margin);
                            square_away = a.away;
                        }
                    },
                    save.action);
                if (!save.before || !save.after) continue;
                // Judged by what the settings held before and after, not by the kind of step, so a
                // save that set the value already there owes no restart. A section missing on
                // either side is a removal or an addition, not a change of session. An unset
                // camera mode equals the standard one.
                const auto* mevo_was = section(save.before->mevo);
                const auto* mevo_is = section(save.after->mevo);
                if (mevo_was && mevo_is &&
                    (mevo_was->address != mevo_is->address ||
                     mevo_was->camera_mode.value_or(config::CameraMode::Standard) !=
                         mevo_is->camera_mode.value_or(config::CameraMode::Standard)))
                    books_.restart_save({Monitor::Mevo, save.posted, save.what});
                const auto* square_was = section(save.before->square);
                const auto* square_is = section(save.after->square);
                if (square_was && square_is && square_was->address != square_is->address)
                    books_.restart_save({Monitor::Square, save.posted, save.what});
            }
        }
        // When GSPro was connected and prompt, the Disconnects the program called, and the
        // writes that hung until the session they ended (a write that hangs holds the shots read
        // meanwhile until its time-out).
        for (const auto& [from, to] : gspro_.prompt(kPromptLag)) books_.prompt(from, to);
        {
            std::lock_guard lock(watch_mutex_);
            for (const auto& [m, calls] : disconnect_calls_)
                for (const auto at : calls) books_.disconnect_call(m, at);
            // A shot the Mevo finished is whole once the device answered its re-arm: a device
            // gone silent holds it until the session gives up on the silence (10 s).
            for (std::size_t i = 0; i < mevo_silences_.size(); ++i)
                if (mevo_silences_[i].second)
                    books_.waits(Monitor::Mevo, mevo_silences_[i].first,
                                 (i + 1 < mevo_silences_.size() ? mevo_silences_[i + 1].first : now()) + 1s);
            for (const auto& [m, hangs] : write_hangs_)
                for (const auto from : hangs) {
                    // Without a later Disconnect the hang is taken to last until now. Otherwise it
                    // ends 1 s after the first Disconnect that follows it: a hang at 50 s with
                    // Disconnects at 40 and 58 s gives 50 to 59 s.
                    TimePoint to = now();
                    for (const auto at : disconnect_calls_[m])
                        if (at > from) {
                            to = at + 1s;
                            break;
                        }
                    books_.waits(m, from, to);
                }
        }
        gspro_.tell(timeline_);
        out.receipts = gspro_.receipts();
    }

    // The swings each device had, from what the fakes did: a restart for a save waits for them,
    // and a name without a number may be about one whose report has not come.
    template <class Wire>
    void swings(const Wire& wire) {
        for (const auto& [number, connection] : mevo_connection_) {
            const auto& shot = books_.shot(Monitor::Mevo, number);
            // A start that was not written began no swing the program could know of.
            if (!shot.delivered) continue;
            Swing w{Monitor::Mevo, *shot.delivered, number, shot.results};
            // Results on the wire at 20 s that no "IDLE" ends make the swing whole at 23 s; with
            // "IDLE" it is whole at 20 s.
            if (shot.results) w.whole = *shot.results + shot.may_wait;
            if (shot.lone_processed) w.holds = 3s;  // its re-arm
            w.how = shot.how;
            books_.swing(std::move(w));
        }
        // The R10's rest is timed by the notification of that very state, the Square's by
        // searching for the next acknowledgement that shows it at rest, as its state may change
        // without being told.
        swings_of(Monitor::R10, r10_trace_, r10_shooting, [&](const Trace& t) { return t.ticket ? wire(t.ticket) : std::nullopt; });
        swings_of(Monitor::Square, square_trace_, square_shooting, [&](const Trace& t) { return square_at_rest(t.at); });
    }

    // A swing begins with a shooting state after one at rest (a state that stays shooting after
    // the report begins none) or with a report alone, and ends with its report or the device at
    // rest again.
    template <class Rest>
    void swings_of(Monitor m, const std::vector<Trace>& trace, bool (*shooting)(int), const Rest& rest) {
        // Holds the swing under way, one at most. Going from rest to shot to done, then the
        // report, then done again and rest gives one swing: the first shooting state opens it, the
        // report closes it, and the rest changes nothing.
        std::optional<Swing> open;
        // Set from a report until the device is next at rest, so that shooting states shown after
        // the report do not begin a swing of their own.
        bool after_report = false;
        for (const auto& t : trace) {
            if (t.kind == Trace::State) {
                if (!shooting(t.state)) {
                    if (open) {
                        open->rest = rest(t);
                        // The exchange empties the open swing in the same step as it hands it on,
                        // so it cannot be entered twice.
                        books_.swing(*std::exchange(open, std::nullopt));
                    }
                    after_report = false;
                } else if (!shooting(t.before) && !after_report) {
                    if (open) books_.swing(*std::exchange(open, std::nullopt));  // the device was reset meanwhile
                    open = Swing{m, t.at};
                    open->how = fmt::format("state {} from {}", t.state, t.before);
                }
                continue;
            }
            const auto& shot = books_.shot(m, t.shot);
            if (!open && !shot.delivered) continue;  // a report alone that never went out
            if (!open) {
                open = Swing{m, *shot.delivered};
                open->how = "a report alone";
            }
            open->shot = t.shot;
            // Stays empty when the report was not delivered: the swing is then known with its
            // shot, but counts as one whose report has not come.
            open->report = shot.delivered;
            // For a Square this is moved on below to its club report, or to 5 s after the ball
            // when none came: a ball at 10 s without one is whole at 15 s.
            open->whole = shot.delivered;
            if (m == Monitor::Square && shot.delivered)
                open->whole = t.club ? square_club_after(*shot.delivered).value_or(*shot.delivered + kClubWait)
                                     : *shot.delivered + kClubWait;
            books_.swing(*std::exchange(open, std::nullopt));
            after_report = true;
        }
        // The trace may end in mid-swing, which is entered with neither report nor rest.
        if (open) books_.swing(*open);
    }
    // The first acknowledgement the Square sent from `from` on that tells it at rest.
    std::optional<TimePoint> square_at_rest(TimePoint from) const {
        // Signals are kept in the order they were heard, so the first match is the earliest. The
        // size is checked before the bytes are read; the last of the four is the state, in the
        // frame that a told state change sends.
        std::lock_guard lock(emitted_mutex_);
        for (const auto& e : emitted_)
            if (e.peripheral == kSquareId && e.value.size() == 4 && e.value[0] == 0x11 && e.value[1] == 0x03 &&
                !square_shooting(e.value[3]) && wall(e.at) >= from)
                return wall(e.at);
        return std::nullopt;
    }
    // The first club report the Square sent from `from` on.
    std::optional<TimePoint> square_club_after(TimePoint from) const {
        std::lock_guard lock(emitted_mutex_);
        for (const auto& e : emitted_)
            if (e.peripheral == kSquareId && e.value.size() > 1 && e.value[0] == 0x11 && e.value[1] == 0x07 && wall(e.at) >= from)
                return wall(e.at);
        return std::nullopt;
    }

    Outcome finish(Outcome out) {
        // Covers a start that failed after the program was launched; after a normal run it is
        // already stopped.
        if (!stopped_ && program_) stop(out);
        // Must come before the timeline's events are copied and the books moved out, since it
        // writes to both.
        settle(out);
        out.origin = origin_;
        if (program_) {
            // Standard error carries no times (the R10 search's lines): they fall outside every window.
            out.log = read_log(program_->out());
            for (auto& l : read_log(program_->err())) out.log.push_back(std::move(l));
        }
        out.events = timeline_.events();
        out.books = std::move(books_);
        return out;
    }

    std::filesystem::path dir_;
    const Schedule& schedule_;
    Timeline timeline_;
    Books books_;
    TimePoint origin_ = now();
    bool stopped_ = false;

    std::unique_ptr<ble::fake_bluez::PrivateBus> bus_;  // outlives the service
    std::shared_ptr<ble::fake::World> world_ = std::make_shared<ble::fake::World>();
    std::optional<palvory::test::R10Peripheral> r10_;
    std::optional<quindle::testing::Omni> omni_;
    std::unique_ptr<ble::fake_bluez::Service> service_;
    kestrum::test::MevoSimulator mevo_;
    kestrum::test::PortBlocker blocker_;
    sockaddr_in refused_ = kestrum::test::refused_address();
    GsProSide gspro_;

    std::uint16_t web_port_ = 0, oc_port_ = 0;
    config::MevoSection mevo_section_;
    config::R10Section r10_section_;
    config::SquareSection square_section_;
    config::OpenConnectServerSection oc_section_;
    // Declared after the fakes it talks to, so it is destroyed before them; the client and the
    // saver that talk to it go earlier still.
    std::optional<Program> program_;
    std::optional<OpenConnectSide> oc_;
    std::optional<Saver> saver_;

    std::map<std::uint32_t, std::size_t> mevo_connection_;
    std::map<std::uint32_t, std::vector<std::uint64_t>> r10_tickets_;
    std::map<std::uint32_t, std::vector<std::uint64_t>> square_tickets_;
    std::map<std::uint32_t, std::vector<std::uint64_t>> square_again_;
    std::map<std::uint32_t, int> square_connection_;  // the Square's connects when the report went out
    // The number of arming lines in the output when the last camera or address step was performed.
    std::size_t mevo_armed_before_ = 0;
    std::vector<Trace> r10_trace_, square_trace_;
    int r10_state_ = 2;  // waiting, once woken
    // What the tickets' notifications carry (the last one of an R10 message).
    std::map<std::uint64_t, std::pair<std::string, ble::Bytes>> sent_;
    std::map<Monitor, std::vector<TimePoint>> write_hangs_;
    std::vector<std::pair<TimePoint, bool>> mevo_silences_;  // when the Mevo went silent, or spoke again

    // The Disconnects the program called, and the saves that wait for one.
    struct PendingSave {
        SaveAtLetGo save;
        int calls;  // the device's Disconnect calls when it was scheduled
        Steady::time_point armed;
        // Empty until the Disconnect has been seen; then the instant at which the save is to be
        // posted.
        std::optional<Steady::time_point> due;
        bool done = false;
    };
    // Guards the Disconnect calls and the waiting saves, which the watcher shares with the steps.
    std::mutex watch_mutex_;
    std::map<Monitor, std::vector<TimePoint>> disconnect_calls_;
    std::vector<PendingSave> let_go_saves_;
    std::atomic<bool> watching_{false};
    std::thread watcher_;

    // What the fake BlueZ sent as D-Bus signals, and the devices' connects.
    struct Emitted {
        std::string peripheral;
        ble::Bytes value;
        Steady::time_point at;
    };
    // Guards the signals and the connect counts, which the world's listener fills while the steps
    // and settling read them.
    mutable std::mutex emitted_mutex_;
    std::vector<Emitted> emitted_;
    std::map<std::string, int> connects_;
    // Last: dropped first, before what it fills.
    ble::Subscription world_listener_;
};

}  // namespace

// The rig lives for this one call, and its destruction ends the fakes, so what the caller needs
// must be in the outcome.
Outcome run_soak(const std::filesystem::path& dir, const Schedule& schedule) { return Rig(dir, schedule).run(); }

}  // namespace wrenfold::testing::soak
