// A MIDI file's channel messages through gwRender's channel router: the
// first byte gives the number of slots and which requests find no preset,
// the rest are messages of four bytes (frames since the last one, status,
// two data bytes). Every routed message must address a slot that exists,
// in time order, and every load a slot that exists.
#include "ChannelRouter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int slots = 1 + (data[0] & 0x0F);
    const bool drumsMissing = (data[0] & 0x10) != 0;
    std::vector<DriverEvent> events;
    int64_t frame = 0;
    for (size_t i = 1; i + 4 <= size; i += 4) {
        frame += data[i];
        // What the file reader hands on: channel messages with 7-bit data.
        const auto status = static_cast<uint8_t>(0x80 | (data[i + 1] % 0x70));
        events.push_back({frame, status, static_cast<uint8_t>(data[i + 2] & 0x7F),
                          static_cast<uint8_t>(data[i + 3] & 0x7F)});
    }
    ChannelRouter router(
        [drumsMissing](int channel, int bank, int program) {
            if (drumsMissing && channel == ChannelRouter::kDrumChannel)
                return -1;
            return (bank * 128 + program) % 40;
        },
        slots);
    router.route(events);
    int64_t last = 0;
    for (const DriverEvent& e : router.events()) {
        if ((e.status & 0x0F) >= slots || e.status < 0x80 || e.status >= 0xF0 || e.frame < last)
            std::abort();
        last = e.frame;
    }
    int64_t lastLoad = 0;
    for (const ChannelRouter::Load& load : router.loads()) {
        if (load.slot < 0 || load.slot >= slots || (load.duringRender && load.frame < lastLoad))
            std::abort();
        if (load.duringRender)
            lastLoad = load.frame;
    }
    return 0;
}
