// The Mevo receive path: splitter, frame reader and decoder over 1 MiB of mixed frames
// (statuses, flight and club results) with stuffed bytes, as a session reads them.

#include <benchmark/benchmark.h>

#include <random>

#include "kestrum/src/envelope.hpp"
#include "kestrum/src/frame.hpp"

namespace {

using namespace kestrum;

// Builds a repeatable stream of encoded frames, then feeds it to the splitter in reads of at most
// 4096 bytes and decodes each frame that comes out. Building happens before the timed loop, so
// only splitting and decoding are measured.
Bytes mixed_stream(std::size_t target) {
    // The fixed seed gives the same bytes on each run, which keeps results comparable.
    std::mt19937 rng(3);
    const auto body = [&](std::size_t n) {
        Bytes p(n);
        // About one byte in sixteen needs stuffing.
        for (auto& b : p) b = rng() % 16 == 0 ? 0xF0 + static_cast<std::uint8_t>(rng() % 2) : static_cast<std::uint8_t>(rng());
        return p;
    };
    Bytes out;
    // The target is a lower bound: whole frames are added until it is reached, so the last one may
    // run past it.
    for (int i = 0; out.size() < target; ++i) {
        RawFrame f;
        f.dest = BusAddr::App;
        switch (i % 4) {
            case 0: f = {body(25), BusAddr::App, BusAddr::Avr, 0xAA}; break;
            case 1: f = {body(64), BusAddr::App, BusAddr::Dsp, 0xAA}; f.payload[0] = 0x80; break;
            case 2: f = {body(157), BusAddr::App, BusAddr::Dsp, 0xD4}; break;
            default: f = {body(167), BusAddr::App, BusAddr::Dsp, 0xED}; break;
        }
        f.encode_into(out);
    }
    return out;
}

void BM_MevoReceivePath(benchmark::State& state) {
    const Bytes stream = mixed_stream(1 << 20);
    std::size_t frames = 0;
    for (auto _ : state) {
        // A new splitter for each pass, so no partial frame carries over from the pass before.
        FrameSplitter splitter;
        std::vector<Bytes> batch;
        for (std::size_t at = 0; at < stream.size(); at += 4096) {
            batch.clear();
            // The min shortens the last read when the stream is not a multiple of 4096.
            splitter.feed_into(ByteView(stream).subspan(at, std::min<std::size_t>(4096, stream.size() - at)), batch);
            for (const Bytes& f : batch) {
                auto env = decode_wire(f);
                if (!env) state.SkipWithError("frame did not decode");
                benchmark::DoNotOptimize(env);
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MevoReceivePath)->Unit(benchmark::kMillisecond);

}  // namespace
