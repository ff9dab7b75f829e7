#pragma once
// Why a protocol-buffer payload did not decode, and the chain of message and field names in
// which it happened.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvory::proto {

struct DecodeError {
    std::string description;
    // (message, field) pairs, innermost first: each enclosing decoder adds its own on the way out.
    std::vector<std::pair<std::string_view, std::string_view>> path_rev;

    // "Smart.event_sharing: EventSharingService.subscribe_response: <description>".
    std::string text() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace palvory::proto
