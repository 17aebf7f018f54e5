#pragma once

#include "gp/LocationPath.h"

#include <string>

class Multi;
class SamplePool;
class Instrument;
class ZoneSampleLoader;

// What loading a preset into a slot needs of the engine: its multi and
// pool, the edit lock, its rate and tempo, and the sample loader of a
// patch load.
class Sf2ImportHost {
public:
    virtual ~Sf2ImportHost() = default;
    virtual Multi& multi() = 0;
    virtual SamplePool* samplePool() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual float sampleRate() const = 0;
    virtual float tempo() const = 0;
    virtual ZoneSampleLoader& sampleLoader() = 0;
    // The default volume and pan controllers of a new instrument.
    virtual void addDefaultControllers(int slot) { (void)slot; }
    // Linked left and right samples become one stereo sample.
    virtual bool combineStereo() const { return true; }
};

// The load dispatcher's entry for a preset inside a SoundFont 2 bank.
enum Sf2EntryStatus : int {
    kSf2EntryLoaded = 0,
    kSf2EntryCancelled = 1,
    kSf2EntryNoPreset = 9,  // the location names no preset; the slot is untouched
    kSf2EntryFailed = 10,   // no instrument, or the preset failed; the slot is empty
};

// reason, when given, receives the cause of a failure for the user.
int loadSf2Preset(Sf2ImportHost& host, int slot, const LocationPath& location, std::string* reason = nullptr);
