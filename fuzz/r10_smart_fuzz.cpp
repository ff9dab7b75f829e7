// The protocol-buffer envelope on any bytes: decode_smart never crashes; an envelope that
// decodes writes bytes that decode again and write the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/check.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/src/proto/smart_event.hpp"

namespace {

std::string hex(const std::vector<std::uint8_t>& b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto c : b) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)palvory::proto::decode_smart(input);
    auto smart = palvory::proto::smart::Smart::decode(input);
    if (!smart) return 0;
    const auto written = smart->encode();
    auto again = palvory::proto::smart::Smart::decode(written);
    if (!again) fuzz::fail("written envelope does not decode", hex(written), again.error().text());
    fuzz::same("envelope written twice", hex(written), hex(again->encode()));
    return 0;
}
