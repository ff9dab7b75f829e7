/*
 * Ties each service's optional member to its field number in a table for the codec; an engaged
 * optional means the service is present.
 */
#pragma once
// The envelope of every protocol-buffer payload on the R10 link: one or both services.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "palvory/src/proto/decode_error.hpp"
#include "palvory/src/proto/event_sharing.hpp"
#include "palvory/src/proto/launch_monitor.hpp"

namespace palvory::proto::smart {

struct Smart {
    static constexpr std::string_view kName = "Smart";
    std::optional<proto::event_sharing::EventSharingService> event_sharing;
    std::optional<proto::launch_monitor::Service> launch_monitor_service;
    // The numbers are fixed by the protocol: 30 gives the key (30 << 3) | 2 = 242, sent as F2 01,
    // and 38 gives 306, sent as B2 02.
    static constexpr auto fields() {
        return std::tuple{codec::field(30, "event_sharing", &Smart::event_sharing),
                          codec::field(38, "launch_monitor_service", &Smart::launch_monitor_service)};
    }
    friend bool operator==(const Smart&, const Smart&) = default;

    std::vector<std::uint8_t> encode() const;
    static tl::expected<Smart, DecodeError> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace palvory::proto::smart
