// The Mevo wire layer on any bytes: the splitter, the frame reader, every decoder and every
// debug and error text. Nothing may crash or read out of bounds; a frame that parses
// encodes to bytes that parse back to the same frame; the Wi-Fi settings never show.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "kestrum/src/envelope.hpp"
#include "kestrum/src/frame.hpp"
#include "kestrum/src/protocol/message.hpp"

namespace {

using namespace kestrum;

void exercise(const protocol::Message& m) {
    const std::string text = m.debug();
    if (m.get_if<protocol::NetConfigResp>()) {
        fuzz::same("network settings masked", text,
                   "NetConfigResp(NetConfigResp { text: " + std::string(protocol::kSecretMask) + " })");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);

    // The stream, cut at sizes the input itself picks, through splitter, reader and decoder.
    FrameSplitter splitter(1024);
    std::size_t dropped = 0;
    splitter.on_overflow = [&](std::size_t n) { dropped += n; };
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < size;) {
        const std::size_t step = 1 + data[at] % 64;
        splitter.feed_into(input.subspan(at, std::min(step, size - at)), frames);
        at += step;
        if (splitter.buffered() > 1024) fuzz::fail("splitter holds more than its cap");
    }
    for (const Bytes& f : frames) {
        const auto parsed = RawFrame::parse(f);
        if (!parsed) {
            (void)parsed.error().text();
            (void)parsed.error().debug();
            continue;
        }
        const auto again = RawFrame::parse(parsed->encode());
        if (!again || !(*again == *parsed)) fuzz::fail("frame does not survive encode and parse");
        const auto env = decode_wire(f);
        if (env) {
            (void)env->debug();
            exercise(env->message);
        } else {
            (void)env.error().text();
            (void)env.error().debug();
        }
    }

    // Every decoder on the raw input: byte 0 is the type, byte 1 picks the source.
    if (size >= 2) {
        constexpr BusAddr sources[] = {BusAddr::App, BusAddr::Pi, BusAddr::Avr, BusAddr::Dsp};
        const RawFrame frame{Bytes(data + 2, data + size), BusAddr::App, sources[data[1] % 4], data[0]};
        const auto m = protocol::Message::decode(frame);
        if (m) {
            exercise(*m);
        } else {
            const WireError e = m.error().with_raw(frame.payload);
            (void)e.text();
            (void)e.debug();
        }
    }
    return 0;
}
