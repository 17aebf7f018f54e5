// A MIDI clock stream as a device may send it, with any spacing, jitter and
// mix of start, stop, continue and song position, delivered as the host
// does: blocks of frames, clocks at offsets within them, time in
// milliseconds. Every block's transport must stay finite, and a locked tempo
// within the follower's range.
#include "audio/MidiClockFollower.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int32_t kBlockSizes[] = {64, 128, 256, 512, 1024, 4096};
constexpr int32_t kRates[] = {0, 22050, 44100, 48000, 96000, -1};
// A song position pointer counts sixteenths of six clocks.
constexpr int32_t kClocksPerSixteenth = 6;

void checkBlock(const audio::MidiClockFollower& follower, const audio::TimeInfo& t)
{
    if (!std::isfinite(t.ppqPos) || !std::isfinite(t.tempo) || !std::isfinite(t.samplePos) || !(t.sampleRate > 0.0))
        std::abort();
    if (follower.state() == audio::MidiClockFollower::State::Locked
        && (follower.tempo() < audio::MidiClockFollower::kMinLockedTempo
            || follower.tempo() > audio::MidiClockFollower::kMaxLockedTempo))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    audio::MidiClockFollower follower;
    int32_t samples = 0;
    int32_t blockMs = 0;
    int32_t blockFrames = 512;
    size_t at = 0;
    auto byte = [&] { return at < size ? data[at++] : uint8_t(0); };
    while (at < size) {
        follower.beginBlock(samples, blockFrames);
        // Up to four events in this block, each at an offset within it.
        const uint8_t events = byte() % 5;
        for (uint8_t e = 0; e < events; ++e) {
            const uint8_t op = byte();
            const int32_t offset = int32_t(byte()) * blockFrames / 256;
            switch (op % 8) {
            case 0: follower.startTransport(samples); break;
            case 1: follower.stopTransport(); break;
            case 2: follower.continueTransport(); break;
            case 3: {
                const int32_t sixteenths = byte() | (byte() & 0x7F) << 7;
                follower.songPosition(samples, sixteenths * kClocksPerSixteenth);
                break;
            }
            case 4: follower.setSampleRate(kRates[byte() % (sizeof kRates / sizeof kRates[0])]); break;
            case 5: follower.setLatencyFrames(int32_t(byte()) * 16); break;
            default:
                // A clock at its offset's time, up to 15 ms late.
                follower.clock(samples + offset, blockFrames, offset, blockMs + offset * 1000 / 44100 + byte() % 16);
                break;
            }
        }
        checkBlock(follower, *follower.getTimeInfo());
        samples += blockFrames;
        blockMs += blockFrames * 1000 / 44100;
        if (byte() % 16 == 0)
            blockFrames = kBlockSizes[byte() % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
    }
    return 0;
}
