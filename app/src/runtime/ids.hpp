#pragma once
// Generated identifiers (request and session ids) and actor ids.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace wrenfold::ids {

// Eight lower-case hex digits: the wall clock's nanoseconds since the epoch (mod 2^32, 0
// before 1970) XOR a process-wide counter, so ids made in one clock tick still differ.
// Ids repeat after a while; nothing compares them with earlier ones.
std::string generate_id();
// The same with a given clock reading (tests).
std::string generate_id(std::chrono::system_clock::time_point now);

// "mevo" and "0" give "mevo.0"; neither part is inspected.
std::string global_id(std::string_view kind, std::string_view key);

}  // namespace wrenfold::ids
