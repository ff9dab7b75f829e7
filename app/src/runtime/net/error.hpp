#pragma once
// Errors of sockets and addresses.

#include <string>
#include <string_view>

namespace wrenfold::net {

// What kind of failure an I/O error is; callers act on the kind, log the text.
enum class IoErrorKind {
    WouldBlock,       // nothing to read or no room to write right now
    TimedOut,         // a time-out passed
    ConnectionReset,  // the peer reset or closed the connection
    AddrInUse,
    InvalidData,      // bytes that cannot be encoded or decoded
    Interrupted,
    Cancelled,        // the caller's cancel descriptor became readable during a wait
    Other,
};

// "would block", "timed out", "connection reset", "address in use", "invalid data",
// "interrupted", "cancelled", "other".
std::string_view to_string(IoErrorKind kind);

// An I/O error: its kind and the system's text.
struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    // From an errno value: the system's description and its number, "Connection refused (os error 111)".
    static IoError from_errno(int code);
    // The current errno.
    static IoError last();

    // A read that found no data yet (would block or timed out).
    bool is_no_data() const { return kind == IoErrorKind::WouldBlock || kind == IoErrorKind::TimedOut; }
};

}  // namespace wrenfold::net
