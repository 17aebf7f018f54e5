#pragma once

#include "Engine/Model/Group.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/ModelServices.h"
#include "Engine/Samples/Sample.h"
#include "Engine/Samples/SamplePool.h"
#include "support/FakeSampleMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Services that record what the model asked for, in order.
class RecordingServices : public ModelServices {
public:
    void rebuildGroup(Group&, GroupParts parts) override { calls.push_back(partsName(parts)); }
    bool modulatorHasSharedBuffer(const Group&, int) override { return hasBuffer; }
    void ensureModulatorSharedBuffer(Group&, int k) override { calls.push_back("buffer " + std::to_string(k)); }
    void refreshZoneSliceEngine(Zone&) override { calls.push_back("reslice"); }

    static std::string partsName(GroupParts parts)
    {
        switch (parts) {
        case kWholeGroup: return "group";
        case kGroupModulators: return "modulators";
        case kGroupFilter: return "filter";
        case kGroupPlaybackEngine: return "engine";
        case kGroupInserts: return "inserts";
        default: return "parts " + std::to_string(parts);
        }
    }

    std::vector<std::string> calls;
    bool hasBuffer = false;
};

// A sample at a native path with the given size, taken into the pool.
inline Sample* addSample(SamplePool& pool, const char* path, int32_t frames = 1000)
{
    auto sample = std::make_unique<Sample>();
    sample->path.parseNative(path, kStyleNative);
    sample->format = kSample16Bit;
    sample->bitsPerSample = 16;
    sample->channelCount = 1;
    sample->frameCount = frames;
    sample->sampleRate = 44100;
    return pool.add(std::move(sample));
}

inline std::string fileName(const Sample* s)
{
    return s->path.isFile() ? s->path.elementName(s->path.elementCount() - 1).c_str() : "";
}

// An instrument with its default group over a fresh fake sample heap.
class InstrumentFixture : public ::testing::Test {
protected:
    InstrumentFixture()
    {
        instrument = std::make_unique<Instrument>();
        instrument->samplePool = &pool;
        instrument->createDefaultGroup(44100.0f, 120.0f);
    }

    // A zone in group g with the given key and velocity ranges.
    Zone* zone(int g, int lowKey = 0, int highKey = 127, int lowVel = 1, int highVel = 127)
    {
        Zone* z = instrument->addZone(g);
        z->lowKey = uint8_t(lowKey);
        z->highKey = uint8_t(highKey);
        z->lowVelocity = uint8_t(lowVel);
        z->highVelocity = uint8_t(highVel);
        return z;
    }

    FakeSampleMemoryScope memory;
    SamplePool pool;
    std::unique_ptr<Instrument> instrument;
};
