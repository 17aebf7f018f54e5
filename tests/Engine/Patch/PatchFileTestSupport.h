#pragma once

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/PatchHeader.h"
#include "Engine/Patch/PatchLoader.h"
#include "Engine/Samples/SamplePool.h"
#include "Engine/Model/ModelTestSupport.h"
#include "platform/UserMessages.h"
#include "support/FakeSampleMemory.h"

#include <string>
#include <vector>

// The engine as the patch loader sees it: a live multi, a pool, and counts
// of what the loader asked for.
class FakePatchEngine : public PatchEngine {
public:
    Multi& multi() override { return live; }
    SamplePool* samplePool() override { return &pool; }
    bool suspend() override
    {
        ++suspends;
        return !refuseEditLock;
    }
    void resume() override { ++resumes; }
    unsigned rebuildAfterLoad(int slot) override
    {
        rebuilt.push_back(slot);
        return failedSends;
    }
    AutomationEntryFactory automationFactory() override;

    SamplePool pool;
    Multi live;
    int suspends = 0;
    // The edit lock times out: suspend answers that the caller holds none.
    bool refuseEditLock = false;
    int resumes = 0;
    std::vector<int> rebuilt;
    unsigned failedSends = 0;
};

// The bytes of a patch file: a header of kind at level (all fields
// byte-swapped when asked) and the text deflated.
std::string patchFileBytes(PatchFileKind kind, uint16_t level, const std::string& text, bool swapped = false);
void writeBytes(const std::string& path, const std::string& bytes);
LocationPath nativeLocation(const std::string& path);

// The text an instrument's element writes, for "nothing changed" checks.
std::string instrumentText(Instrument& instrument);
// The texts of every slot of a multi, empty slots as "-".
std::string multiText(Multi& multi);

// A mono sample file with frames frames in one of four formats (16-bit and
// 24-bit WAV, float WAV, 16-bit AIFF) by format % 4.
void writeSampleFile(const std::string& path, int frames, int format);

// A patch text written by hand, loaded from memory as an instrument file:
// no samples, nobody to answer questions.
class HandWrittenPatch {
public:
    // The instrument in slot, or null with the reason in error.
    Instrument* load(const std::string& text, int slot);

    FakeSampleMemoryScope memory;
    RecordingServices services;
    platform::ScriptedUserMessages messages;
    FakePatchEngine engine;
    std::string error;
};
