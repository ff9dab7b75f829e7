/*
 * Turns one typed command into its fixed-size frame. The frame starts zeroed, the sequence byte is
 * written for every kind, and the visitor then adds the opcode and whatever argument bytes the
 * active alternative has.
 */
#include "quindle/src/command.hpp"

#include "json/src/overloaded.hpp"

namespace quindle::protocol {
namespace {

std::uint8_t bit(bool b) { return b ? 1 : 0; }

}  // namespace

CommandBytes Command::encode(std::uint8_t sequence) const {
    // Value-initialised, so byte 0 and any argument byte that a branch below does not write go out
    // as zero.
    CommandBytes out{};
    out[2] = sequence;
    std::visit(json::Overloaded{
                   [&](const Detect& d) {
                       out[1] = 0x81;
                       out[3] = bit(d.enable);
                       // Gives 0x10 with spin mode off and 0x11 with it on, whether or not
                       // detection is being enabled.
                       out[4] = static_cast<std::uint8_t>(0x10 + bit(d.spin_mode));
                   },
                   [&](const SelectClub& s) {
                       out[1] = 0x82;
                       out[3] = club::wire_code(s.club);
                       out[4] = club::wire_category(s.club);
                       out[5] = club::wire_code(s.handed);
                   },
                   [&](const Heartbeat&) { out[1] = 0x83; },
                   [&](const Hello&) { out[1] = 0x86; },
                   [&](const RequestClubData&) { out[1] = 0x87; },
                   [&](const Command88& c) {
                       out[1] = 0x88;
                       // Byte 3 stays zero for this kind; its arguments start at byte 4.
                       out[4] = bit(c.flag);
                       out[5] = c.value;
                   },
                   [&](const Command89& c) {
                       out[1] = 0x89;
                       out[3] = c.value;
                   },
                   [&](const Command8A& c) {
                       out[1] = 0x8A;
                       out[3] = c.value;
                   },
               },
               kind);
    return out;
}

}  // namespace quindle::protocol
