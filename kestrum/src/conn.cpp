/*
 * Sends commands as whole frames and reads raw bytes over the owned link, mapping the transport's
 * results to ConnError.
 */
#include "kestrum/src/conn.hpp"

namespace kestrum {

BinaryConnection::BinaryConnection(std::unique_ptr<orvane::io::Transport> link) : link_(std::move(link)) {}

tl::expected<void, ConnError> BinaryConnection::send(const protocol::Command& command, BusAddr dest) {
    // Runs before the broken_ check, so the hook also sees commands that are then refused.
    if (on_send) on_send(command, dest);
    if (broken_) return tl::unexpected(ConnError::io("connection unusable after an incomplete write"));
    out_.clear();
    command.encode(dest).encode_into(out_);
    if (auto r = link_->write(out_); !r) {
        broken_ = true;
        return tl::unexpected(ConnError::io(r.error().text()));
    }
    return {};
}

tl::expected<std::optional<std::size_t>, ConnError> BinaryConnection::read_some(std::span<std::uint8_t> buffer) {
    const auto n = link_->read(buffer);
    if (!n) {
        if (n.error().is_no_data()) return std::optional<std::size_t>();
        return tl::unexpected(ConnError::io(n.error().text()));
    }
    // Zero bytes read means the link ended; having nothing yet comes as the no-data error above.
    if (*n == 0) return tl::unexpected(ConnError::disconnected());
    return std::optional<std::size_t>(*n);
}

}  // namespace kestrum
