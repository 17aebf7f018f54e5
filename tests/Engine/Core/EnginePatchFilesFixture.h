#pragma once

// What the engine's patch file tests share: sample files of the four formats
// and an engine whose instruments are built from them.

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Zone.h"
#include "Engine/Patch/NewInstrument.h"
#include "Engine/Samples/Sample.h"
#include "platform/UserMessages.h"
#include "support/FileBytes.h"
#include "support/NativePath.h"
#include "support/TempDir.h"
#include "support/WavFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace patch_files_test {

inline constexpr int kFileRate = 44100;

inline LocationPath at(const std::string& path)
{
    return nativePath(path);
}

// A sample file of frames frames of seeded noise, in one of four formats:
// 16-bit, 24-bit and float WAV, 16-bit AIFF.
inline void writeSampleFile(const std::string& path, int frames, int format, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> value(-30000, 30000);
    std::vector<int32_t> ints(static_cast<size_t>(frames));
    for (int32_t& v : ints)
        v = value(random);
    switch (format % 4) {
    case 0:
        writeFileBytes(path, wavFile({1, 16, kFileRate}, pcmLE(ints, 16)));
        break;
    case 1:
        for (int32_t& v : ints)
            v *= 256;
        writeFileBytes(path, wavFile({1, 24, kFileRate}, pcmLE(ints, 24)));
        break;
    case 2: {
        std::vector<float> floats;
        for (int32_t v : ints)
            floats.push_back(static_cast<float>(v) / 32768.0f);
        writeFileBytes(path, wavFile({1, 32, kFileRate}, floatLE(floats)));
        break;
    }
    default:
        writeFileBytes(path, iffForm("AIFF", iffChunk("COMM", commBody(1, static_cast<uint32_t>(frames), 16, kFileRate))
                                           + iffChunk("SSND", ssndBody(pcmBE(ints, 16)))));
        break;
    }
}

inline const char* const kSampleExtensions[] = {".wav", ".wav", ".wav", ".aif"};

class EnginePatchFilesTest : public testing::Test {
protected:
    EnginePatchFilesTest()
        : engine(Engine::create(kFileRate)), editor(std::make_unique<EngineEditor>(*engine)),
          files(editor->patchFiles())
    {
    }

    // An instrument in slot with one zone per sample file, each on its own
    // key with a loop.
    Instrument* buildInstrument(EngineEditor& editing, int slot, const std::vector<std::string>& samplePaths,
                                const char* name = "Built")
    {
        Engine& e = editing.engine();
        Instrument* in = newInstrument(e.multi(), slot, kFileRate, 120.0f, &e.samplePool(), false, {});
        if (!in)
            return nullptr;
        in->name = String(name);
        for (size_t i = 0; i < samplePaths.size(); ++i) {
            Zone* zone = in->addZone(0);
            zone->sample = e.samplePool().acquire(at(samplePaths[i]), false, 0, 0, nullptr, true);
            EXPECT_NE(zone->sample, nullptr) << samplePaths[i];
            zone->lowKey = zone->highKey = zone->rootKey = static_cast<uint8_t>(36 + i);
            zone->lowVelocity = 1;
            zone->highVelocity = 127;
            zone->loops[0].loopStart = static_cast<int32_t>(10 + i);
            zone->loops[0].loopLength = 100;
            zone->loops[0].mode = kLoopUntilRelease;
            zone->zoneVolume = 0.5f + 0.125f * static_cast<float>(i);
        }
        editing.patchFiles().rebuildAfterLoad(slot);
        e.publishSlots();
        return in;
    }

    // Sample files of the four formats in the temporary folder.
    std::vector<std::string> sampleFiles(const std::string& stem, int count, int frames = 600)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.file(stem + std::to_string(i) + kSampleExtensions[i % 4]);
            writeSampleFile(path, frames + 37 * i, i, static_cast<uint32_t>(i + 1));
            paths.push_back(path);
        }
        return paths;
    }

    // A patch file of one zone playing a sample of that name, written into
    // a folder of its own ("origin<n>"), the slot emptied and the pool
    // purged after; the sample's path.
    std::string saveOneSamplePatch(const std::string& name, const std::string& patch, int n)
    {
        const std::string origin = dir.file("origin" + std::to_string(n));
        std::filesystem::create_directories(origin);
        writeSampleFile(origin + "/" + name, 500, 0, static_cast<uint32_t>(n + 1));
        EXPECT_NE(buildInstrument(*editor, 0, {origin + "/" + name}), nullptr);
        EXPECT_EQ(files.savePatch(0, at(patch), kSavePatchOnly), 0) << files.lastError();
        EXPECT_EQ(editor->clearInstrumentSlot(0), 0);
        engine->samplePool().purge();
        return origin + "/" + name;
    }

    TempDir dir;
    platform::ScriptedUserMessages messages;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineEditor> editor;
    EnginePatchFiles& files;
};

} // namespace patch_files_test
