/*
 * Recognises a device by its advertised name, then by the bare model name, then by its
 * manufacturer bytes, so a device without a usable name can still match.
 */
#include "quindle/src/advertisement.hpp"

#include <algorithm>
#include <iterator>

namespace quindle::protocol {

std::optional<std::string> advertised_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.back() == ']') {
        const std::string_view head = name.substr(0, name.size() - 1);
        // The last bracket counts: "A [B] [SquareGolf 1]" gives "SquareGolf 1".
        if (const auto open = head.rfind(" ["); open != std::string_view::npos) name = head.substr(open + 2);
    }
    if (name.size() >= 10 && name.starts_with("SquareGolf")) return std::string(name);
    return std::nullopt;
}

bool is_square_golf(std::string_view local_name, const ManufacturerData& manufacturer_data) {
    if (advertised_name(local_name)) return true;
    if (local_name == "SGO300A") return true;
    static constexpr std::uint8_t model[] = {'0', '3', '0', '0', 'A'};
    const auto it = manufacturer_data.find(0xFFFF);
    // Lengths are compared too, so longer data that merely starts with the model does not match.
    return it != manufacturer_data.end() && std::equal(it->second.begin(), it->second.end(), std::begin(model), std::end(model));
}

}  // namespace quindle::protocol
