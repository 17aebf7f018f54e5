// A MIDI file's messages through gwRender's hold of short notes and its
// channel router, as gwRender hands them on: the first byte
// gives which requests find no preset and whether the channels have
// controller starts, the rest are messages of four bytes (frames since the
// last one, status, two data bytes), a status byte of 0xF0 a General MIDI
// System On. The hold keeps the messages in time order and adds none; the
// engine must be handed channel messages with 7-bit data in time order,
// each note-on carrying a preset the router reports, nothing else carrying
// one; the range the instruments bend by is one a channel may have.
#include "ChannelRouter.h"
#include "MidiFileReader.h"
#include "ShortNotes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool drumsMissing = (data[0] & 0x10) != 0;
    std::vector<ChannelRouter::Start> starts;
    if (data[0] & 0x20)
        starts = {{7, 100}, {10, 64}, {11, 127}};
    std::vector<DriverEvent> events;
    int64_t frame = 0;
    for (size_t i = 1; i + 4 <= size; i += 4) {
        frame += data[i];
        if (data[i + 1] == kSystemExclusiveStatus) {
            events.push_back({frame, kSystemExclusiveStatus, kGeneralMidiSubId, kGeneralMidiOnSubId});
            continue;
        }
        // What the file reader hands on: channel messages with 7-bit data.
        const auto status = static_cast<uint8_t>(0x80 | (data[i + 1] % 0x70));
        events.push_back({frame, status, static_cast<uint8_t>(data[i + 2] & 0x7F),
                          static_cast<uint8_t>(data[i + 3] & 0x7F)});
    }
    const std::vector<DriverEvent> held = holdShortNotes(events, 441);
    if (held.size() > events.size())
        std::abort();
    for (size_t i = 1; i < held.size(); ++i)
        if (held[i].frame < held[i - 1].frame)
            std::abort();
    ChannelRouter router(
        [drumsMissing](int channel, int bank, int program) {
            if (drumsMissing && channel == ChannelRouter::kDrumChannel)
                return -1;
            return (bank * 128 + program) % 40;
        },
        starts);
    router.route(held);
    if (router.bendRangeCents() <= 0 || router.bendRangeCents() > ChannelRouter::kMaxBendCents)
        std::abort();
    const std::vector<int>& presets = router.presets();
    int64_t last = 0;
    for (const DriverEvent& e : router.events()) {
        if (e.status < 0x80 || e.status >= 0xF0 || e.data1 > 0x7F || e.data2 > 0x7F || e.frame < last)
            std::abort();
        const int preset = ChannelRouter::presetOf(e);
        const bool noteOn = (e.status & 0xF0) == 0x90 && e.data2 > 0;
        if (noteOn != (preset >= 0) || (noteOn && std::find(presets.begin(), presets.end(), preset) == presets.end()))
            std::abort();
        last = e.frame;
    }
    return 0;
}
