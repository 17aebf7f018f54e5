#pragma once

// The held chord of the imported-preset benchmarks: a General MIDI preset of
// one of Debian's SoundFont banks imported into an engine through the load
// dispatcher, and 256 notes held on it, as a musician's instrument plays.

#include "Engine/Core/Engine.h"
#include "support/engine/EngineTestPeer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ImportedPreset {
    const char* label;
    const char* bank; // the bank file
    int program;      // its General MIDI program, bank 0 first
    // The chord's notes: as many as sound 256 voices of the engine (a preset
    // that layers two zones on every key plays 128).
    int notes = 256;
};

// The piano of both banks, an organ of each, the strings and a pad.
const std::vector<ImportedPreset>& importedPresets();

constexpr int kChordRate = 44100;

// The chord's notes: channel (1..16, never the drum channel 10) and key,
// each pair once, keys from 36 to 84.
std::vector<std::pair<int, int>> chordNotes(int count);

// An engine at 44.1 kHz with the preset in slot 0, listening on every
// channel, with room for 256 voices.
class ImportedChordEngine {
public:
    // Empty, with the reason, when the bank is missing or the import failed.
    explicit ImportedChordEngine(const ImportedPreset& preset);
    ~ImportedChordEngine();

    bool ready() const noexcept { return mEngine != nullptr; }
    const std::string& error() const noexcept { return mError; }
    Engine& engine() noexcept { return *mEngine; }

    // Notes on for the preset's chord, velocity 100, at the next block.
    void startChord() noexcept;
    int notes() const noexcept { return mNotes; }
    // Every voice faded out and rendered until none is left.
    void silence(int frames) noexcept;
    // One block into the (cleared) output pair, as a host asks for it.
    void render(int frames) noexcept;
    // A channel message (status with its channel) for the next block.
    void message(uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        mEngine->handleMidi(status, data1, data2, 0);
    }
    int voices() const noexcept { return EngineTestPeer::countVoices(*mEngine, -1); }

private:
    std::unique_ptr<Engine> mEngine;
    std::string mError;
    int mNotes = 0;
    std::vector<float> mLeft;
    std::vector<float> mRight;
};
