#pragma once
// The scripted peripheral both central tests play: an R10-like device with a notify/register
// characteristic and a data characteristic that only takes writes without response.

#include <string>

#include "ble/src/fake/world.hpp"

namespace ble::testing {

inline constexpr Uuid kService = uuid("6a4e2800-667b-11e3-949a-0800200c9a66");
inline constexpr Uuid kNotify = uuid("6a4e2810-667b-11e3-949a-0800200c9a66");
inline constexpr Uuid kData = uuid("6a4e2820-667b-11e3-949a-0800200c9a66");
inline const std::string kR10 = "AA:BB:CC:DD:EE:FF";

inline fake::PeripheralSpec r10() {
    return fake::PeripheralSpec{
        .id = kR10,
        .name = "Approach R10",
        .manufacturer_data = {{0x0087, {}}},
        .services = {{kService,
                      {{kNotify, {CharFlag::Notify, CharFlag::Write, CharFlag::Read}, {0x01}},
                       {kData, {CharFlag::WriteWithoutResponse}}}}},
    };
}

}  // namespace ble::testing
