#pragma once
// Telling a Square Golf device from its advertisement.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::protocol {

using ManufacturerData = std::map<std::uint16_t, std::vector<std::uint8_t>>;

// The "SquareGolf..." name inside a local name, which some hosts decorate as
// "Omni [SquareGolf 12AB]"; none when the name is not a Square Golf name.
std::optional<std::string> advertised_name(std::string_view local_name);

// A Square Golf name, the bare model name "SGO300A", or the model under company 0xFFFF.
bool is_square_golf(std::string_view local_name, const ManufacturerData& manufacturer_data);

}  // namespace quindle::protocol
