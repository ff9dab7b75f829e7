#pragma once
// The failure of one I/O operation on a socket or a device link, the same for every package:
// a kind the caller branches on (would-block means "nothing yet", never a failure) and the
// text of the layer that failed.

#include <string>
#include <string_view>
#include <utility>

namespace orvane::io {

enum class Kind {
    WouldBlock,       // nothing to read or no room to write right now
    TimedOut,         // the operation did not finish within its time-out
    ConnectionReset,  // the peer reset or closed the connection
    NotConnected,     // the link has ended
    BrokenPipe,       // the link's worker has gone; nothing more will arrive
    AddrInUse,        // the local address is taken
    NotFound,         // what the operation names is not on the peer
    InvalidInput,     // the caller asked for something the link cannot do
    Interrupted,      // a signal cut the call short
    Cancelled,        // the caller's cancel descriptor became readable during a wait
    Other,            // any other failure of the layer below
};

// "WouldBlock", "TimedOut", ...: the kind's name as debug output shows it.
constexpr std::string_view name(Kind kind) {
    switch (kind) {
        case Kind::WouldBlock: return "WouldBlock";
        case Kind::TimedOut: return "TimedOut";
        case Kind::ConnectionReset: return "ConnectionReset";
        case Kind::NotConnected: return "NotConnected";
        case Kind::BrokenPipe: return "BrokenPipe";
        case Kind::AddrInUse: return "AddrInUse";
        case Kind::NotFound: return "NotFound";
        case Kind::InvalidInput: return "InvalidInput";
        case Kind::Interrupted: return "Interrupted";
        case Kind::Cancelled: return "Cancelled";
        case Kind::Other: return "Other";
    }
    return "Other";
}

struct IoError {
    Kind kind = Kind::Other;
    std::string detail;  // the failing layer's own text, shown to the user as it is

    static IoError would_block(std::string detail = {}) { return {Kind::WouldBlock, std::move(detail)}; }

    bool is_would_block() const { return kind == Kind::WouldBlock; }
    // A read that found nothing yet: it would block, or its time-out passed.
    bool is_no_data() const { return kind == Kind::WouldBlock || kind == Kind::TimedOut; }
    const std::string& text() const { return detail; }

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace orvane::io
