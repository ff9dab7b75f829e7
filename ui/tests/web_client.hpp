/*
 * Opens loopback connections and speaks HTTP and WebSocket over them with blocking calls bounded
 * by timeouts. Bytes flow from the kernel through one read function into reads by count or by
 * delimiter, and whatever a read takes beyond its share waits in a buffer that the next read
 * drains first. The HTTP response parser and the WebSocket frame reader both sit on those reads,
 * so frames that arrive together with the handshake answer are not lost. A WebSocket client must
 * finish its HTTP upgrade before frames are exchanged, and failures come back as empty values,
 * false or status 0 instead of error details.
 */
#pragma once
// Small blocking HTTP/1.1 and WebSocket clients over plain sockets, for tests and benchmarks
// against the real server on 127.0.0.1. Plain sockets let tests send malformed input too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::testing {

// Owns one descriptor together with the bytes read ahead from it. The two belong together: moving
// one without the other would lose stream data. Declaring the moves also removes copying, so no
// two objects close the same descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    // The source is left with -1, so its destructor closes nothing.
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), pending_(std::move(o.pending_)) {}
    Socket& operator=(Socket&& o) noexcept {
        // Without this check a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
            pending_ = std::move(o.pending_);
        }
        return *this;
    }
    ~Socket() { reset(); }

    // -1 when nothing listens.
    static Socket connect(std::uint16_t port, int receive_buffer = 0) { return connect_from({}, port, receive_buffer); }

    // From the loopback address `source` ("127.0.0.2": another host, as the server sees it);
    // empty: any. To 127.0.0.1.
    static Socket connect_from(const std::string& source, std::uint16_t port, int receive_buffer = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connecting, because TCP settles its window scaling during the handshake and a
        // later change could not affect that.
        if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!source.empty()) {
            // The port is chosen at connect, per destination: churning tests on one source
            // address would run out of ports to bind otherwise.
            ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            // The port stays 0 from the zero initialisation, which leaves its choice to the
            // kernel.
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd);
                return Socket();
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return Socket();
        }
        return Socket(fd);
    }

    bool valid() const { return fd_ >= 0; }
    // The object keeps ownership: a caller must not close this descriptor, and it is stale after a
    // reset or a move.
    int fd() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Loops because a send may accept only part of the data. False can therefore also mean that a
    // first part has already gone out.
    bool send_all(std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would by default end the whole test process.
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads what arrives within the timeout; empty on end of stream, error or timeout.
    std::string read_some(std::chrono::milliseconds timeout) {
        // Leftovers come first and without polling, so stream order holds and data already taken
        // from the kernel is not waited for again.
        if (!pending_.empty()) return std::exchange(pending_, {});
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        char buf[65536];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // Exactly n bytes, or none on end of stream or when the deadline passes.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::steady_clock::time_point deadline) {
        std::string out;
        while (out.size() < n) {
            // The remaining time is worked out anew for each read, so many small arrivals cannot
            // stretch the total wait. The cast truncates: less than one millisecond left counts as
            // passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto got = read_some(left);
            if (got.empty()) return std::nullopt;
            out += got;
        }
        // A read may bring more than was asked for. With n = 2 and 5 bytes received, 2 are
        // returned and 3 go back to the buffer for the next read. For n = 0 the loop is skipped
        // and the result is an empty string, not none.
        if (out.size() > n) {
            pending_ = out.substr(n) + pending_;
            out.resize(n);
        }
        return out;
    }

    // Up to and including `delimiter`.
    std::optional<std::string> read_until(std::string_view delimiter, std::chrono::steady_clock::time_point deadline) {
        std::string out;
        for (;;) {
            // The whole text gathered so far is searched each time, so a delimiter split over two
            // reads, such as "\r\n" and then "\r\n", is still found.
            if (auto pos = out.find(delimiter); pos != std::string::npos) {
                pending_ = out.substr(pos + delimiter.size()) + pending_;
                out.resize(pos + delimiter.size());
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto got = read_some(left);
            if (got.empty()) return std::nullopt;
            out += got;
        }
    }

    // True when the peer closed (or reset) the connection within the timeout.
    bool closed_within(std::chrono::milliseconds timeout) {
        // Arriving bytes are thrown away while waiting for the end, so call this only when the
        // rest of the stream no longer matters. Read-ahead bytes in the buffer are neither looked
        // at nor dropped.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            // 0 is an orderly close and -1 covers a reset; both count as closed.
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
    // Bytes received but not yet handed out. They precede anything still in the kernel.
    std::string pending_;
};

struct HttpResponse {
    int status = 0;  // 0: no answer
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    // The name must be given in lower case, as the parser stores it. A missing header and one with
    // an empty value both give an empty text; has_header tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.contains(name); }
};

inline std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7f may be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One answer from the socket; `head` when the request was HEAD (no body follows).
inline HttpResponse read_response(Socket& socket, bool head = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpResponse r;
    for (;;) {
        // The text keeps its closing blank line, so every header line below ends in "\r\n" and the
        // searches for it succeed.
        auto headers = socket.read_until("\r\n\r\n", deadline);
        if (!headers) return r;
        r = HttpResponse{};
        std::string_view text = *headers;
        auto line_end = text.find("\r\n");
        const auto status_line = text.substr(0, line_end);
        // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three characters from
        // position 9 are "200".
        r.status = std::stoi(std::string(status_line.substr(9, 3)));
        text.remove_prefix(line_end + 2);
        while (!text.empty() && text != "\r\n") {
            line_end = text.find("\r\n");
            const auto line = text.substr(0, line_end);
            const auto colon = line.find(':');
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            // A repeated header overwrites the earlier one, so the last value is kept.
            r.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
            text.remove_prefix(line_end + 2);
        }
        // 100 Continue is an interim answer; the final one follows on the same connection, under
        // the same deadline.
        if (r.status == 100) continue;
        break;
    }
    if (head) return r;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        const auto n = std::stoul(it->second);
        auto body = socket.read_exact(n, deadline);
        // A body cut short by the deadline or the end of the stream leaves this empty while status
        // and headers stay set.
        if (body) r.body = *body;
    } else {
        // With no length given, the body ends when the peer closes or stays quiet for 200 ms.
        // Nothing is decoded here, so chunk framing would remain in the body.
        for (;;) {
            auto got = socket.read_some(std::chrono::milliseconds(200));
            if (got.empty()) break;
            r.body += got;
        }
    }
    return r;
}

inline std::string build_request(std::string_view method, std::string_view target, std::uint16_t port,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body, bool close = true, bool with_length = true) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(port) + "\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // A POST without a body still announces length 0. Passing with_length as false leaves the
    // header out even when a body follows, for requests that are deliberately incomplete or set
    // their own framing.
    if (with_length && (!body.empty() || method == "POST")) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) req += "Connection: close\r\n";
    req += "\r\n";
    req += body;
    return req;
}

// One request on a fresh connection, from `source` (see Socket::connect_from; empty: any).
inline HttpResponse http_from(const std::string& source, std::uint16_t port, std::string_view method,
                              std::string_view target, std::string_view body = {},
                              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto socket = Socket::connect_from(source, port);
    if (!socket.valid()) return {};
    socket.send_all(build_request(method, target, port, headers, body));
    // HEAD answers may carry a Content-Length with no body behind it; without this flag the reader
    // would wait for those bytes until its deadline.
    return read_response(socket, method == "HEAD");
}

// One request on a fresh connection.
inline HttpResponse http(std::uint16_t port, std::string_view method, std::string_view target,
                         std::string_view body = {}, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto socket = Socket::connect(port);
    if (!socket.valid()) return {};
    socket.send_all(build_request(method, target, port, headers, body));
    return read_response(socket, method == "HEAD");
}

inline HttpResponse get(std::uint16_t port, std::string_view target) { return http(port, "GET", target); }

inline HttpResponse post_json(std::uint16_t port, std::string_view target, std::string_view body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The headers are taken by value so that the content type can be appended without touching the
    // caller's list.
    headers.emplace_back("Content-Type", "application/json");
    return http(port, "POST", target, body, headers);
}

// A WebSocket client: masked frames out, whole messages in.
class WsClient {
public:
    struct Message {
        int opcode = 0;  // 1 text, 2 binary, 8 close
        std::string payload;
    };

    static std::optional<WsClient> connect(std::uint16_t port, int receive_buffer = 0) {
        return connect_from({}, port, receive_buffer);
    }
    // From the loopback address `source` (see Socket::connect_from).
    static std::optional<WsClient> connect_from(const std::string& source, std::uint16_t port, int receive_buffer = 0) {
        WsClient c;
        c.socket_ = Socket::connect_from(source, port, receive_buffer);
        if (!c.socket_.valid()) return std::nullopt;
        c.socket_.send_all(
            "GET /vnp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n");
        // Passing true stops the reader after the headers: what follows a 101 is WebSocket frames,
        // which must stay in the socket's buffer for read().
        auto r = read_response(c.socket_, true);
        if (r.status != 101) return std::nullopt;
        return c;
    }

    // Sends a single frame. To split a message, send the first part with its opcode and fin false,
    // then the rest with opcode 0 and fin true on the last part.
    bool send_frame(int opcode, std::string_view payload, bool fin = true) {
        std::string frame;
        frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
        const auto n = payload.size();
        // Lengths below 126 fit in the second byte; 126 announces two length bytes and 127 eight,
        // both big-endian. A payload of 300 gives 126, 0x01, 0x2c. The 0x80 in that byte says that
        // the frame is masked, which the protocol demands of clients.
        if (n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n & 0xff);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        // Each payload byte is XORed with the mask byte at its position modulo 4; the receiver
        // repeats this to undo it.
        for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return socket_.send_all(frame);
    }
    bool send_text(std::string_view text) { return send_frame(1, text); }

    // The next whole message (pings are answered), or none on close of the stream or time-out.
    std::optional<Message> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // One deadline covers the whole message, including all its fragments and any pings in
        // between.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Message message;
        for (;;) {
            auto head = socket_.read_exact(2, deadline);
            if (!head) return std::nullopt;
            const auto b0 = static_cast<unsigned char>((*head)[0]);
            const auto b1 = static_cast<unsigned char>((*head)[1]);
            // Only the low seven bits are the length. The mask bit is ignored and the payload
            // taken as it stands, since servers send unmasked frames.
            std::uint64_t n = b1 & 0x7f;
            if (n == 126 || n == 127) {
                auto ext = socket_.read_exact(n == 126 ? 2 : 8, deadline);
                if (!ext) return std::nullopt;
                n = 0;
                // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended
                // into the length. 0x01, 0x2c gives 1 * 256 + 44 = 300.
                for (unsigned char c : *ext) n = (n << 8) | c;
            }
            std::string payload;
            if (n > 0) {
                auto p = socket_.read_exact(static_cast<std::size_t>(n), deadline);
                if (!p) return std::nullopt;
                payload = std::move(*p);
            }
            const int opcode = b0 & 0x0f;
            // Control frames may arrive between the fragments of a message. A ping is answered
            // with a pong carrying the same payload, and neither kind touches the message being
            // gathered.
            if (opcode == 9) {
                send_frame(10, payload);
                continue;
            }
            if (opcode == 10) continue;
            // Continuation frames have opcode 0, so the type set by the first fragment is kept.
            if (opcode != 0) message.opcode = opcode;
            message.payload += payload;
            if (b0 & 0x80) return message;
        }
    }

    // The next text message, or an empty text.
    std::string read_text(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto m = read(timeout);
        // A binary or close message is consumed and also gives an empty text; use read() where the
        // difference matters.
        return m && m->opcode == 1 ? m->payload : std::string();
    }

    // Gives access to the raw stream, for example to send hand-made bytes or test for a close.
    // Reading part of a frame here would make the next read() start in the middle of it.
    Socket& socket() { return socket_; }

private:
    Socket socket_;
};

// A dashboard past its start message and init (from `source`, see Socket::connect_from), or
// none when the server refused it.
inline std::optional<WsClient> started_dashboard(std::uint16_t port, const std::string& name,
                                                 const std::string& source = {}) {
    auto client = WsClient::connect_from(source, port);
    if (!client) return std::nullopt;
    // The name goes into the JSON unescaped, so it must not contain quotes or backslashes.
    client->send_text(R"({"kind":"start","name":")" + name + R"(","version":["0.1.0"]})");
    // Only the next message is examined, so the init has to be the first thing the server sends.
    // It is consumed here, and the caller's first read returns what comes after it.
    if (client->read_text(std::chrono::seconds(5)).find(R"("kind":"init")") == std::string::npos) return std::nullopt;
    return client;
}

}  // namespace wrenfold::testing
