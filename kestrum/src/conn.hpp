#pragma once
// One connection to a Mevo over the link its owner hands in: commands out as frames, bytes in
// through the splitter. Nothing here touches a socket. A frame whose write failed may have
// gone out in part, so after a failed write every later one fails too.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include "kestrum/src/addr.hpp"
#include "kestrum/src/envelope.hpp"
#include "kestrum/src/error.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/command.hpp"
#include "orvane/src/transport.hpp"

namespace kestrum {

class BinaryConnection {
public:
    explicit BinaryConnection(std::unique_ptr<orvane::io::Transport> link);

    // Calls on_send first, then writes the whole frame as one write. Any failure (and every
    // send after one) is Io.
    tl::expected<void, ConnError> send(const protocol::Command& command, BusAddr dest);

    static tl::expected<Envelope, WireError> decode_wire(ByteView frame) { return kestrum::decode_wire(frame); }

    // One read of at most the buffer's size that never waits: bytes read, none when nothing
    // is there yet, Disconnected when the link has ended, Io on failure.
    tl::expected<std::optional<std::size_t>, ConnError> read_some(std::span<std::uint8_t> buffer);

    // Readable when bytes may be waiting; -1 when the link has no such descriptor.
    int wake_fd() const { return link_->wake_fd(); }

    FrameSplitter splitter;
    std::deque<Bytes> pending;  // frames split off but not handed out yet
    std::function<void(const protocol::Command&, BusAddr)> on_send;
    std::function<void(const Envelope&)> on_recv;

private:
    std::unique_ptr<orvane::io::Transport> link_;
    bool broken_ = false;
    Bytes out_;
};

}  // namespace kestrum
