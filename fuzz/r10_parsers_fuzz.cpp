// The GFDI payload parsers on any bytes: never crash or read past the payload; a fragment's
// body lies inside its payload, after the header.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/check.hpp"
#include "palvory/src/gfdi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    (void)palvory::gfdi::parse_device_info(payload);
    const auto caps = palvory::gfdi::parse_capabilities(payload);
    for (std::size_t i = 1; i < caps.size(); ++i)
        if (caps[i - 1] >= caps[i]) fuzz::fail("capabilities not ascending");
    if (auto msg = palvory::gfdi::parse_frag_header(payload)) {
        if (msg->body.data() != data + palvory::gfdi::kFragHeaderSize ||
            msg->body.size() > size - palvory::gfdi::kFragHeaderSize || msg->body.size() > msg->header.chunk_length)
            fuzz::fail("fragment body outside its payload");
    }
    return 0;
}
