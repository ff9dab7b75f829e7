// COBS on any bytes: decoding never crashes; encoding gives no 0x00 and decodes back to the
// input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/check.hpp"
#include "palvory/src/cobs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)palvory::cobs::decode(input);
    const auto encoded = palvory::cobs::encode(input);
    if (std::find(encoded.begin(), encoded.end(), 0) != encoded.end()) fuzz::fail("encoding holds a zero");
    if (encoded.size() > size + size / 254 + 1) fuzz::fail("encoding longer than its reserve");
    auto back = palvory::cobs::decode(encoded);
    if (!back || !std::equal(back->begin(), back->end(), input.begin(), input.end()))
        fuzz::fail("decode(encode(x)) differs from x");
    return 0;
}
