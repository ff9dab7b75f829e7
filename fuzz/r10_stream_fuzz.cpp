// The R10 receive buffer on any byte stream, fed in pieces whose sizes come from the input:
// never crashes, never holds more than its cap, and every full-id frame it returns is read
// back the same after being built and wrapped again.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.hpp"
#include "palvory/src/gfdi.hpp"
#include "palvory/src/stream_buffer.hpp"

using palvory::gfdi::StreamBuffer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte sets the piece size; large pieces reach the cap quickly.
    const std::size_t piece = 1 + data[0] * 97u;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    StreamBuffer buffer;
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        (void)buffer.extend(rest.first(n));
        rest = rest.subspan(n);
        if (buffer.size() > StreamBuffer::kCapacity) fuzz::fail("stream buffer beyond its cap");
        for (int i = 0; i < 100'000; ++i) {
            auto frame = buffer.next_frame();
            if (frame && !*frame) break;
            if (!frame || (*frame)->compact) continue;
            StreamBuffer again;
            (void)again.extend(palvory::gfdi::wrap_cobs(palvory::gfdi::build_frame((*frame)->message_id, (*frame)->payload)));
            auto back = again.next_frame();
            if (!back || !*back || !(**back == **frame)) fuzz::fail("frame does not survive build and wrap");
        }
    }
    return 0;
}
