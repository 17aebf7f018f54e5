/*
 * Supplies the chord benchmarks with their presets, their notes and an engine that plays an
 * imported preset. The constructor does the loading and keeps the engine only if every step
 * succeeds, otherwise leaving an error text. After that a round goes silence, startChord, then
 * render block by block.
 */
#include "ImportedChord.h"

#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Render/Voice.h"
#include "tools/render/EngineLoad.h"
#include "support/engine/EngineTestPeer.h"

#include <algorithm>
#include <filesystem>

namespace {

const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

} // namespace

// Built on the first call and kept, so references stay valid. Benchmark arguments are positions in
// this list, so reordering it changes what a preset number means.
const std::vector<ImportedPreset>& importedPresets()
{
    static const std::vector<ImportedPreset> presets = {
        {"TimGM6mb piano", kTimGm, 0},
        {"FluidR3 piano", kFluidR3, 0},
        {"FluidR3 church organ", kFluidR3, 19},
        {"TimGM6mb organ 1", kTimGm, 16},
        {"FluidR3 strings", kFluidR3, 48},
        {"FluidR3 warm pad", kFluidR3, 89, 128},
    };
    return presets;
}

std::vector<std::pair<int, int>> chordNotes(int count)
{
    // 15 channels and keys stepping by 5 over 49 keys: channel and key
    // repeat together only after 735 notes.
    std::vector<std::pair<int, int>> notes;
    for (int i = 0; i < count; ++i) {
        // Channels count from 1 and skip 10, General MIDI's drum channel: note 8 goes to channel
        // 9, note 9 to channel 11, note 15 back to 1. Keys stay within 36 to 84; note 10 gets 36 +
        // 50 % 49 = 37.
        const int c = i % 15;
        notes.emplace_back(c < 9 ? c + 1 : c + 2, 36 + (i * 5) % 49);
    }
    return notes;
}

ImportedChordEngine::ImportedChordEngine(const ImportedPreset& preset)
    : mNotes(preset.notes), mLeft(kMaxVoiceBlockFrames), mRight(kMaxVoiceBlockFrames)
{
    if (!std::filesystem::exists(preset.bank)) {
        mError = std::string(preset.bank) + " is not installed (fluid-soundfont-gm, timgm6mb-soundfont)";
        return;
    }
    // Held locally until the end, so any early return destroys it and leaves mEngine empty.
    std::unique_ptr<Engine> engine = Engine::create(kChordRate);
    if (!engine) {
        mError = "the engine could not be made";
        return;
    }
    auto editor = std::make_unique<EngineEditor>(*engine);
    if (loadIntoEngine(*editor, preset.bank, 0, {}, preset.program, &mError) != kDispatchLoaded)
        return;
    Instrument* instrument = engine->multi().instrument(0);
    if (!instrument) {
        mError = "the import left no instrument";
        return;
    }
    instrument->midiChannel = 0;
    // Lets the group hold as many voices as the engine allows, so its own limit does not thin the
    // chord.
    instrument->voiceGroups[0].maxNumVoices = kMaxVoices;
    mEngine = std::move(engine);
}

ImportedChordEngine::~ImportedChordEngine() = default;

// Needs a successful construction, as mEngine is dereferenced unchecked.
void ImportedChordEngine::startChord() noexcept
{
    for (const auto& [channel, key] : chordNotes(mNotes))
        EngineTestPeer::noteOn(*mEngine, static_cast<uint8_t>(channel), static_cast<uint8_t>(key), 100, 0);
}

void ImportedChordEngine::silence(int frames) noexcept
{
    mEngine->killAllVoices();
    // Renders until no voice is left, giving up after 1000 blocks so that a voice that never ends
    // cannot hang the run.
    for (int blocks = 0; voices() > 0 && blocks < 1000; ++blocks)
        render(frames);
}

// frames must not exceed kMaxVoiceBlockFrames, the length of both buffers. Clearing them is part
// of the timed work.
void ImportedChordEngine::render(int frames) noexcept
{
    std::fill_n(mLeft.begin(), frames, 0.0f);
    std::fill_n(mRight.begin(), frames, 0.0f);
    float* outputs[2] = {mLeft.data(), mRight.data()};
    // As a host calls it: the block's controllers are flushed first.
    mEngine->processBlock(outputs, 2, frames);
}
