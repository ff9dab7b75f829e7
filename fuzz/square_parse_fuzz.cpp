// Square notification parsing on any bytes: never crashes, and an error always has a text.
// The same bytes also go through the firmware text parser and the advertised-name test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/check.hpp"
#include "quindle/src/advertisement.hpp"
#include "quindle/src/firmware.hpp"
#include "quindle/src/notification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = quindle::protocol::parse(std::span<const std::uint8_t>(data, size));
    if (!parsed && parsed.error().text().empty()) fuzz::fail("error without text");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fw = quindle::client::Firmware::parse(text);
    for (const auto* v : {&fw.launcher, &fw.mmi, &fw.lm}) {
        if (v->size() > size || (!v->empty() && text.find(*v) == std::string_view::npos)) {
            fuzz::fail("firmware value not taken from the text", *v);
        }
    }

    if (const auto name = quindle::protocol::advertised_name(text)) {
        if (!name->starts_with("SquareGolf") || text.find(*name) == std::string_view::npos) {
            fuzz::fail("advertised name not a Square Golf name inside the text", *name, text);
        }
    }
    return 0;
}
