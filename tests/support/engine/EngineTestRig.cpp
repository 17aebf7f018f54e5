/*
 * Builds an engine for tests with an instrument in slot 0, fills it with synthetic samples, groups
 * and zones, and makes it ready to render. Samples are made first, zones are then laid over them
 * in a group, and publish comes last to mark everything playable and show the slots. The rig owns
 * the samples and the host, while engine, editor, instruments and zones are reached through raw
 * pointers. Volume and pan go back to unity whenever a group is fetched or a zone is added to it,
 * so a test's own levels must be set after that.
 */
#include "support/engine/EngineTestRig.h"

EngineTestRig::EngineTestRig(int blockFrames, int sampleRate) : mSampleRate(static_cast<float>(sampleRate))
{
    host = EngineHost::create(sampleRate);
    engine = &host->engine();
    editor = &host->editor();
    instrument = engine->multi().createInstrument(0, static_cast<float>(sampleRate), 120.0f, nullptr);
    unity(*instrument);
    driver = std::make_unique<EngineDriver>(*host, blockFrames);
}

void EngineTestRig::unity(Instrument& in)
{
    in.masterVolume = 1.0f;
    in.voiceGroups[0].maxNumVoices = kMaxVoices;
    unityGroup(in, 0);
}

Instrument* EngineTestRig::addInstrument(int slot)
{
    Instrument* in = engine->multi().createInstrument(slot, mSampleRate, 120.0f, nullptr);
    if (in) {
        unity(*in);
        others.push_back(in);
    }
    return in;
}

EngineTestRig::~EngineTestRig()
{
    // The driver was built on the host, so it goes first. The samples vector is destroyed only
    // after this body, so the zones' raw sample pointers hold until the host is gone.
    driver.reset();
    host.reset();
}

Sample* EngineTestRig::makeSample(int frames, const std::function<int16_t(int)>& value, int channels)
{
    auto sample = std::make_unique<Sample>();
    sample->allocateData(channels, 16, 44100.0f, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            sample->data16[c].samples()[f] = value(f);
    samples.push_back(std::move(sample));
    return samples.back().get();
}

Sample* EngineTestRig::makeFormatSample(int bits, int channels, int frames,
                                        const std::function<float(int, int)>& value)
{
    auto sample = std::make_unique<Sample>();
    sample->allocateData(channels, bits, 44100.0f, frames);
    if (!sample->channelsReady())
        return nullptr;
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f) {
            // One value is scaled to each format: 0.5 becomes 16384 in 16 bits and 4194304 in 24,
            // and stays 0.5 as a float. It must be below 1.0 for 16 bits, since 1.0 gives 32768,
            // one past the largest int16_t.
            const float v = value(c, f);
            if (bits == 16)
                sample->data16[c].samples()[f] = static_cast<int16_t>(v * 32768.0f);
            else if (bits == 24)
                writeInt24(sample->data24[c].samples() + 3 * f, static_cast<int32_t>(v * 8388608.0f));
            else
                sample->dataFloat[c].samples()[f] = v;
        }
    samples.push_back(std::move(sample));
    return samples.back().get();
}

Sample* EngineTestRig::constantSample(float level, int frames)
{
    const auto v = static_cast<int16_t>(level * 32768.0f);
    return makeSample(frames, [v](int) { return v; });
}

Group* EngineTestRig::group(int index)
{
    return unityGroup(*instrument, index);
}

Group* EngineTestRig::unityGroup(Instrument& in, int index)
{
    Group* g = in.group(index);
    if (g) {
        g->volume = 1.0f;
        g->pan = 0.5f;
    }
    return g;
}

int EngineTestRig::addGroup()
{
    instrument->addGroup(-1, 44100.0f, 120.0f);
    // The new group is taken to be the last one.
    const int index = instrument->numGroups - 1;
    Group* g = group(index);
    for (StartCriteria& c : g->startCriteria)
        c.reset();
    return index;
}

Zone* EngineTestRig::addZone(int groupIndex, Sample* sample, int lowKey, int highKey, int lowVelocity,
                             int highVelocity)
{
    return addZone(*instrument, groupIndex, sample, lowKey, highKey, lowVelocity, highVelocity);
}

Zone* EngineTestRig::addZone(Instrument& to, int groupIndex, Sample* sample, int lowKey, int highKey,
                             int lowVelocity, int highVelocity)
{
    Zone* zone = to.addZone(groupIndex);
    zone->sample = sample;
    zone->lowKey = static_cast<uint8_t>(lowKey);
    zone->highKey = static_cast<uint8_t>(highKey);
    zone->lowVelocity = static_cast<uint8_t>(lowVelocity);
    zone->highVelocity = static_cast<uint8_t>(highVelocity);
    zone->rootKey = static_cast<uint8_t>(lowKey);
    // Key tracking belongs to the group, so this turns it off for the group's other zones too.
    unityGroup(to, groupIndex)->keyTracking = 0;
    zone->zoneVolume = 1.0f;
    zone->zonePan = 0.5f;
    return zone;
}

void EngineTestRig::publish()
{
    instrument->markAllZonesPlayable();
    instrument->playable.store(1);
    for (Instrument* in : others) {
        in->markAllZonesPlayable();
        in->playable.store(1);
    }
    engine->publishSlots();
}
