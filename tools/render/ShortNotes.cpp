#include "tools/render/ShortNotes.h"

#include <limits>
#include <queue>

namespace {

constexpr int kKeys = 128;
constexpr int kChannelKeys = 16 * kKeys;

// A note-off held back until due; order tells apart the note-offs of one
// channel and key, and keeps those due at one frame in their order.
struct HeldNoteOff {
    int64_t due;
    uint64_t order;
    DriverEvent event;
};

struct DueLater {
    bool operator()(const HeldNoteOff& a, const HeldNoteOff& b) const
    {
        return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
};

int channelKey(const DriverEvent& event)
{
    return (event.status & 0x0F) * kKeys + (event.data1 & 0x7F);
}

} // namespace

std::vector<DriverEvent> holdShortNotes(const std::vector<DriverEvent>& events, int64_t shortestFrames)
{
    if (shortestFrames <= 0)
        return events;
    std::vector<DriverEvent> out;
    out.reserve(events.size());
    // Per channel and key: where its sounding note started (-1: none), and
    // the order of its note-off held back (0: none) with that note-off.
    std::vector<int64_t> started(kChannelKeys, -1);
    std::vector<uint64_t> heldOrder(kChannelKeys, 0);
    std::vector<DriverEvent> heldEvent(kChannelKeys);
    std::priority_queue<HeldNoteOff, std::vector<HeldNoteOff>, DueLater> held;
    uint64_t order = 0;

    const auto releaseDueBy = [&](int64_t frame) {
        while (!held.empty() && held.top().due <= frame) {
            const HeldNoteOff next = held.top();
            held.pop();
            const int at = channelKey(next.event);
            // A note-on of the key brought it along already.
            if (heldOrder[at] != next.order)
                continue;
            heldOrder[at] = 0;
            DriverEvent noteOff = next.event;
            noteOff.frame = next.due;
            out.push_back(noteOff);
        }
    };

    for (const DriverEvent& event : events) {
        releaseDueBy(event.frame);
        const int type = event.status & 0xF0;
        const bool noteOn = type == 0x90 && event.data2 > 0;
        const bool noteOff = type == 0x80 || (type == 0x90 && event.data2 == 0);
        if (!noteOn && !noteOff) {
            out.push_back(event);
            continue;
        }
        const int at = channelKey(event);
        if (noteOn) {
            if (heldOrder[at] != 0) {
                DriverEvent early = heldEvent[at];
                early.frame = event.frame;
                out.push_back(early);
                heldOrder[at] = 0;
            }
            started[at] = event.frame;
            out.push_back(event);
            continue;
        }
        // A second note-off while the first is held back has nothing of
        // its own to end.
        if (heldOrder[at] != 0)
            continue;
        if (started[at] >= 0 && event.frame - started[at] < shortestFrames) {
            heldOrder[at] = ++order;
            heldEvent[at] = event;
            held.push({started[at] + shortestFrames, order, event});
        } else {
            out.push_back(event);
        }
        started[at] = -1;
    }
    releaseDueBy(std::numeric_limits<int64_t>::max());
    return out;
}
