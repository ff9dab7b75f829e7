#pragma once
// The simulator's answers put back together from the reads they arrive in.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/open_connect/api.hpp"

namespace wrenfold::open_connect {

// GSPro writes its responses back to back and a response may be cut anywhere between two
// reads: the unfinished end of one read is kept and completed by the next.
class ResponseReader {
public:
    // An unfinished response longer than this is given up as unparsable.
    static constexpr std::size_t kMaxTail = 64 * 1024;

    struct Outcome {
        std::vector<api::GsProResponse> responses;  // completed by this read, in order
        std::optional<json::Error> error;           // a parse failure to report
    };

    // The responses that these bytes complete. A value that fails to parse drops the rest of
    // the bytes; its error is reported only when no response of the read came before it.
    Outcome feed(std::string_view bytes);

    std::size_t pending() const { return tail_.size(); }

private:
    std::string tail_;
};

}  // namespace wrenfold::open_connect
