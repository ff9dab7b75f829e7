/*
 * Cuts BlueZ object paths apart as plain text, without checking that they are well formed.
 */
#include "ble/src/bluez/paths.hpp"

#include <algorithm>

namespace ble::bluez {

std::string device_path_of(std::string_view path) {
    auto at = path.find("/dev_");
    if (at == std::string_view::npos) return {};
    // The search starts past the slash of "/dev_"; for a bare device path it finds none and the
    // whole path is kept.
    auto end = path.find('/', at + 1);
    return std::string(path.substr(0, end));
}

std::string adapter_path_of(std::string_view device_path) {
    auto at = device_path.rfind('/');
    return std::string(device_path.substr(0, at == std::string_view::npos ? 0 : at));
}

std::string last_component(std::string_view path) {
    auto at = path.rfind('/');
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string address_text_of(std::string_view device_path) {
    std::string name = last_component(device_path);
    // A name without the prefix keeps its start.
    if (name.rfind("dev_", 0) == 0) name.erase(0, 4);
    std::replace(name.begin(), name.end(), '_', ':');
    return name;
}

}  // namespace ble::bluez
