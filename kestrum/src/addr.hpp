#pragma once
// Bus addresses of the processors inside a Mevo, one byte each on the wire.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrum {

enum class BusAddr : std::uint8_t {
    App = 0x10,  // this program, the source of every frame it sends
    Pi = 0x12,   // the camera computer
    Avr = 0x30,  // the microcontroller: arming, settings, calibration, orientation
    Dsp = 0x40,  // the signal processor
};

// The address a byte names, or none for any other byte.
constexpr std::optional<BusAddr> bus_addr_from(std::uint8_t byte) {
    switch (byte) {
        case 0x10: return BusAddr::App;
        case 0x12: return BusAddr::Pi;
        case 0x30: return BusAddr::Avr;
        case 0x40: return BusAddr::Dsp;
        default: return std::nullopt;
    }
}

constexpr std::uint8_t to_byte(BusAddr a) { return static_cast<std::uint8_t>(a); }

// "APP", "PI", "AVR", "DSP".
constexpr std::string_view display(BusAddr a) {
    switch (a) {
        case BusAddr::App: return "APP";
        case BusAddr::Pi: return "PI";
        case BusAddr::Avr: return "AVR";
        case BusAddr::Dsp: return "DSP";
    }
    return "?";
}

// "App", "Pi", "Avr", "Dsp".
constexpr std::string_view debug_name(BusAddr a) {
    switch (a) {
        case BusAddr::App: return "App";
        case BusAddr::Pi: return "Pi";
        case BusAddr::Avr: return "Avr";
        case BusAddr::Dsp: return "Dsp";
    }
    return "?";
}

}  // namespace kestrum
