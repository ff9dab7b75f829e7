#pragma once
// The wire side of the GSPro link: writing one message, putting GSPro's responses back
// together from the reads they arrive in, and what each response means for the bus.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/actors/gspro/api.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/tcp.hpp"

namespace wrenfold::actors::gspro::proto {

inline constexpr std::string_view kTarget = "wrenfold::actors::gspro::proto";

// Writes the message's compact JSON with nothing before or after it.
net::IoResult<void> send_message(net::TcpStream& stream, const api::GsProMessage& message,
                                 std::optional<std::chrono::milliseconds> write_timeout);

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

// Logs the response's code (alerting on a failure code) and publishes the player's
// handedness and club.
void handle_response(const api::GsProResponse& response, const bus::BusSender& sender);

// Logs and alerts a response that could not be parsed.
void report_parse_error(const json::Error& error, const bus::BusSender& sender);

// A float with a fixed number of decimals, an exact half going to the even neighbour.
std::string fixed(double value, int decimals);

}  // namespace wrenfold::actors::gspro::proto
