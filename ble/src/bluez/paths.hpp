#pragma once
// BlueZ object paths: /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/service000a/char000b.

#include <string>
#include <string_view>

namespace ble::bluez {

// The device path a path lies under ("" when none).
std::string device_path_of(std::string_view path);
// The parent of a device path: its adapter.
std::string adapter_path_of(std::string_view device_path);
// The last component: "hci0" for an adapter.
std::string last_component(std::string_view path);
// "AA:BB:CC:DD:EE:FF" from ".../dev_AA_BB_CC_DD_EE_FF".
std::string address_text_of(std::string_view device_path);

}  // namespace ble::bluez
