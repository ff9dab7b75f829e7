#pragma once
// The I/O error a link reports to the session client: what kind it is (the client acts on
// would-block only) and the link's own text.

#include <string>

namespace palvory {

enum class IoErrorKind {
    WouldBlock,    // nothing has arrived yet
    BrokenPipe,    // the link's worker has gone; nothing more will arrive
    InvalidInput,  // the caller asked for something the link cannot do
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string text;

    static IoError would_block() { return {IoErrorKind::WouldBlock, {}}; }
    bool is_would_block() const { return kind == IoErrorKind::WouldBlock; }
};

}  // namespace palvory
