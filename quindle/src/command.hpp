#pragma once
// Host-to-device commands: 9 bytes each, opcode in byte 1, the caller's sequence number in
// byte 2, up to three argument bytes after it.

#include <array>
#include <cstdint>
#include <variant>

#include "quindle/src/club.hpp"

namespace quindle::protocol {

using CommandBytes = std::array<std::uint8_t, 9>;

struct Command {
    struct Detect {
        bool enable = false;
        bool spin_mode = false;
    };
    struct SelectClub {
        club::Club club = club::Club::Iron7;
        club::Handed handed = club::Handed::Right;
    };
    struct Heartbeat {};
    struct Hello {};
    struct RequestClubData {};
    // Opcodes the device accepts but this program never sends.
    struct Command88 {
        bool flag = false;
        std::uint8_t value = 0;
    };
    struct Command89 {
        std::uint8_t value = 0;
    };
    struct Command8A {
        std::uint8_t value = 0;
    };

    using Kind = std::variant<Detect, SelectClub, Heartbeat, Hello, RequestClubData, Command88, Command89, Command8A>;
    Kind kind;

    static Command detect(bool enable, bool spin_mode) { return {Detect{enable, spin_mode}}; }
    static Command select_club(club::Club c, club::Handed h) { return {SelectClub{c, h}}; }
    static Command heartbeat() { return {Heartbeat{}}; }
    static Command hello() { return {Hello{}}; }
    static Command request_club_data() { return {RequestClubData{}}; }

    CommandBytes encode(std::uint8_t sequence) const;
};

}  // namespace quindle::protocol
