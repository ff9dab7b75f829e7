#pragma once
// The firmware versions the device reports as a small JSON-like text.

#include <string>
#include <string_view>

namespace quindle::client {

struct Firmware {
    std::string launcher;
    std::string mmi;
    std::string lm;

    // Takes each value as the first quoted text after the quoted key and a colon, verbatim;
    // a key that is missing, or not followed that way, leaves its value empty.
    static Firmware parse(std::string_view text);

    friend bool operator==(const Firmware&, const Firmware&) = default;
};

}  // namespace quindle::client
