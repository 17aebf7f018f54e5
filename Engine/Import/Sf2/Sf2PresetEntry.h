#pragma once

#include "gp/LocationPath.h"

#include <cstdint>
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
    // suspend answers whether the caller holds the edit lock; without it the
    // slot is left alone. Every suspend is paired with a resume.
    [[nodiscard]] virtual bool suspend() = 0;
    virtual void resume() = 0;
    virtual float sampleRate() const = 0;
    virtual float tempo() const = 0;
    virtual ZoneSampleLoader& sampleLoader() = 0;
    // The default volume and pan controllers of a new instrument.
    virtual void addDefaultControllers(int slot) { (void)slot; }
    // Linked left and right samples become one stereo sample.
    virtual bool combineStereo() const { return true; }
    // A new instrument starts muted ("autoMuteNewInstrument"), in the
    // editions that do that (Multi::obtainInstrument).
    virtual bool autoMuteNewInstrument() const { return false; }
    // Streaming on load for SoundFont 2 ("activateHSXOnLoad_SF2"): the user
    // names an instrument patch (through the platform's file dialog), the
    // preset's samples are written as WAV files into "<patch name> Samples"
    // beside it, the groups stream them from there with streamBufferBytes
    // resident, and the patch is saved.
    virtual bool streamOnLoad() const { return false; }
    virtual int32_t streamBufferBytes() const { return 0; }
    // Where the dialog starts ("lastLoadSavePath").
    virtual std::string initialFolder() const { return {}; }
    // An information box for the user.
    virtual void inform(const std::string& text) { (void)text; }
    // Told after each zone's sample has loaded (the part done and the
    // sample's name); false when the user cancelled, which empties the slot.
    virtual bool progress(double fraction, const std::string& sampleName)
    {
        (void)fraction;
        (void)sampleName;
        return true;
    }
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
