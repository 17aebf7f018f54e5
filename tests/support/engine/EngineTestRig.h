#pragma once

// An engine with one instrument in slot 0 built from short synthetic samples,
// with every level at unity so that rendered values equal sample values.

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Samples/Sample.h"
#include "tools/render/EngineDriver.h"

#include <functional>
#include <memory>
#include <vector>

class EngineTestRig {
public:
    explicit EngineTestRig(int blockFrames = 512, int sampleRate = 44100);
    ~EngineTestRig();

    // A mono 16-bit sample of frames frames, value(frame) each.
    Sample* makeSample(int frames, const std::function<int16_t(int)>& value, int channels = 1);
    // A sample of bits 16, 24 or 32 (float) with value(channel, frame) in
    // each frame; values of k/32768 are exact in every format. Null when
    // the data cannot be had.
    Sample* makeFormatSample(int bits, int channels, int frames, const std::function<float(int, int)>& value);
    // A constant mono sample: level is its value as a float.
    Sample* constantSample(float level, int frames = 44100);
    // A group of the instrument, unity levels; index 0 exists from the start.
    Group* group(int index);
    int addGroup();
    Zone* addZone(int groupIndex, Sample* sample, int lowKey, int highKey, int lowVelocity = 1,
                  int highVelocity = 127);
    // Another instrument, in slot, at unity as the first; addZone then
    // takes it as to.
    Instrument* addInstrument(int slot);
    Zone* addZone(Instrument& to, int groupIndex, Sample* sample, int lowKey, int highKey, int lowVelocity = 1,
                  int highVelocity = 127);
    // Makes everything playable and shows the slots to the render.
    void publish();

    std::vector<std::unique_ptr<Sample>> samples; // outlive the engine
    // The engine and its editing side (edits, parameters, patch files), as
    // the program holds them; the driver runs the host's upkeep between
    // blocks, as the program's timer does.
    std::unique_ptr<EngineHost> host;
    Engine* engine = nullptr;
    EngineEditor* editor = nullptr;
    Instrument* instrument = nullptr;
    std::vector<Instrument*> others;
    std::unique_ptr<EngineDriver> driver;

private:
    float mSampleRate;
    static Group* unityGroup(Instrument& in, int index);
    static void unity(Instrument& in);
};

// Note messages on channel 1 (0-based channel c) at frame f.
inline DriverEvent noteOnAt(int64_t f, int key, int velocity = 100, int c = 0)
{
    return {f, static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
}

inline DriverEvent noteOffAt(int64_t f, int key, int c = 0)
{
    return {f, static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(key), 64};
}

inline DriverEvent controllerAt(int64_t f, int number, int value, int c = 0)
{
    return {f, static_cast<uint8_t>(0xB0 | c), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}

// Internal modulator k of group as type with one route to target.
inline InternalModulator& internalModulatorOn(Group& group, int k, int type, int target, float intensity = 1.0f)
{
    InternalModulator& m = group.internalModulators[k];
    m.modulatorType = type;
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].intensity = intensity;
    return m;
}

// External modulator k of group switched on, from source, with one route to
// target (of internal modulator targetModulator, for targets that name one).
inline ExternalModulator& externalModulatorOn(Group& group, int k, uint8_t source, int target,
                                              float intensity = 1.0f, int targetModulator = -1)
{
    ExternalModulator& m = group.externalModulators[k];
    m.enabled = true;
    m.source = source;
    m.routeCount = 1;
    m.routes[0].target = static_cast<int16_t>(target);
    m.routes[0].targetModIdx = static_cast<int16_t>(targetModulator);
    m.routes[0].intensity = intensity;
    return m;
}
