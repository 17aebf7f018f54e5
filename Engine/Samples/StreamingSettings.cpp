// The streaming settings as stored and as the engine's streamer takes them.

#include "Engine/Samples/StreamingSettings.h"

#include "gp/SettingsStore.h"

#include <algorithm>

int64_t streamMemoryBytes(const StreamingSettings& settings)
{
    // The voices are widened first so the whole product is 64-bit: 248 voices with windows of
    // 16760832 bytes come to 8313372672, far beyond int32_t. A negative voice count or window
    // counts as 0.
    return 2 * int64_t{std::max(settings.voices, 0)} * std::max(settings.windowBytes, 0);
}

bool boundStreamMemory(StreamingSettings& settings)
{
    if (streamMemoryBytes(settings) <= kMaxStreamMemoryBytes)
        return false;
    // Being over the limit proves that voices is above 0, so the division is sound. With 248
    // voices, 268435456 / 496 gives 541200 bytes, which rounds down to 22 steps, a window of
    // 540672.
    const int64_t fits = kMaxStreamMemoryBytes / (2 * int64_t{settings.voices});
    settings.windowBytes = static_cast<int32_t>(std::max<int64_t>(fits / kStreamSizeUnit, 1) * kStreamSizeUnit);
    settings.preloadBytes = std::min(settings.preloadBytes, settings.windowBytes);
    return true;
}

namespace {

std::string kilobytes(int64_t bytes)
{
    return std::to_string(bytes / 1024) + " KB";
}

// One line of what the check took away: the value as stored and as taken,
// and why.
void noteReduced(std::string* reduced, const char* what, const std::string& stored, const std::string& taken,
                 const std::string& why = {})
{
    if (reduced)
        *reduced += std::string(what) + ": " + stored + " stored, " + taken + " taken" + why + ".\n";
}

} // namespace

StreamingSettings readStoredStreamingSettings(SettingsStoreBase& store, std::string* reduced)
{
    constexpr SettingsScope scope = SettingsScope::UserThenMachine;
    // noteReduced only appends, so text left from an earlier read has to go first.
    if (reduced)
        reduced->clear();
    int32_t enabled = 0;
    StreamingSettings s;
    store.readBool("enableHSX", 0, enabled, scope);
    store.readInt("bufferSizeHSX", HsxSettings::kDefaultBufferSize, s.preloadBytes, scope);
    // The fallback is 0 rather than the default size, so that a window never stored can be told
    // from a stored one below.
    store.readInt("bufferSizeVoiceHSX", 0, s.windowBytes, scope);
    store.readInt("numVoicesHSX", HsxSettings::kDefaultVoiceCount, s.voices, scope);
    s.enabled = enabled != 0;
    const auto outside = [](int32_t size) { return size < kStreamSizeUnit || size > kMaxStreamSizeSetting; };
    // The window decides for all three values: when it is missing or out of range, a stored
    // preload and voice count are replaced too. Only a window that was too large is noted; one
    // below a step is replaced without a line.
    if (s.windowBytes == 0 || outside(s.windowBytes)) {
        if (s.windowBytes > kMaxStreamSizeSetting)
            noteReduced(reduced, "The window of each streamed voice", kilobytes(s.windowBytes),
                        kilobytes(HsxSettings::kDefaultVoiceBufferSize), " with the other first-start settings");
        s.preloadBytes = HsxSettings::kDefaultBufferSize;
        s.windowBytes = HsxSettings::kDefaultVoiceBufferSize;
        s.voices = kFirstRunStreamVoices;
    } else {
        // Noted before the clamp overwrites the stored count. A count below 8 is raised, which
        // takes nothing away and so gets no line.
        if (s.voices > kMaxStreamVoicesSetting)
            noteReduced(reduced, "The streamed voices", std::to_string(s.voices),
                        std::to_string(kMaxStreamVoicesSetting));
        s.voices = std::clamp(s.voices, kMinStreamVoicesSetting, kMaxStreamVoicesSetting);
        if (s.preloadBytes > kMaxStreamSizeSetting)
            noteReduced(reduced, "The part of each streamed sample held in memory", kilobytes(s.preloadBytes),
                        kilobytes(HsxSettings::kDefaultBufferSize));
        if (outside(s.preloadBytes))
            s.preloadBytes = HsxSettings::kDefaultBufferSize;
        // A window of 24576 with a preload of 196608 becomes 196608. This must come before the
        // memory bound, which may then lower both together.
        s.windowBytes = std::max(s.windowBytes, s.preloadBytes);
    }
    // Copied before the bound changes s, so that the lines below can show the sizes before and
    // after.
    const StreamingSettings asked = s;
    if (boundStreamMemory(s)) {
        noteReduced(reduced, "The window of each streamed voice", kilobytes(asked.windowBytes),
                    kilobytes(s.windowBytes),
                    ", so that " + std::to_string(s.voices) + " voices take at most "
                        + std::to_string(kMaxStreamMemoryBytes >> 20) + " MB");
        if (s.preloadBytes != asked.preloadBytes)
            noteReduced(reduced, "The part of each streamed sample held in memory", kilobytes(asked.preloadBytes),
                        kilobytes(s.preloadBytes), ", no more than the window");
    }
    return s;
}

StreamingSettings readStreamingSettings(SettingsStoreBase& store)
{
    const StreamingSettings s = readStoredStreamingSettings(store);
    // Each setting is a separate atomic, so a thread reading during these stores may see new
    // values beside old ones.
    HsxSettings::enableHSX = s.enabled;
    HsxSettings::bufferSizeHSX = s.preloadBytes;
    HsxSettings::bufferSizeVoiceHSX = s.windowBytes;
    HsxSettings::numVoicesHSX = s.voices;
    return s;
}
