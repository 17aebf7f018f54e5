#pragma once

#include "Engine/Model/ParameterMapping.h"
#include "gp/RelaxedAtomic.h"

#include <cstdint>
#include <functional>
#include <memory>

class ModelServices;

// Automation assignments of an instrument or of one group: a MIDI controller
// or a host parameter bound to one parameter. The list keeps the entries and
// their keys; what an entry does with a value (its class, its parameter
// mapping, smoothing and soft takeover) belongs to the modulation system,
// which derives the concrete entries and creates them.

enum AutomationSource : int32_t {
    kAutomationMidiController = 2,
    kAutomationHost = 3,
    kAutomationAnySource = 5, // lookups only: matches every source
};

// The modulators of a group that entries name by index: the internal ones,
// or the external ones (tag 158).
enum class ModulatorFamily : uint8_t { Internal, External };

class AutomationEntry {
public:
    virtual ~AutomationEntry() = default;
    // Writes value into the target parameter and refreshes what depends on it.
    // Runs on the audio thread: no lock, no allocation.
    virtual void apply() = 0;
    // The smoothing time and from it, at sampleRate, the per-block smoothing
    // coefficient: after that time one hundredth of a jump remains. A
    // negative or non-finite time counts as 0 (no smoothing).
    virtual void setDelay(float milliseconds);
    // Recomputes the coefficient for another sample rate.
    void setSampleRate(float rate);
    // The target's present normalised value: remembered for soft takeover
    // and echoed to the source (a control change, or the host).
    virtual void setTargetValue(float normalised);
    // The same without the echo.
    void learnTargetValue(float normalised);
    // After a load: the target's real value, with the controller's position
    // unknown. With soft takeover the first value decides on which side the
    // controller is; it moves nothing unless it lands on the value.
    void learnLoadedValue(float normalised);
    // One smoothing step of the mapping toward its target position.
    void smoothingStep();
    // Audio thread: a source value 0..1 (finite) for this entry, through
    // soft takeover; an accepted value moves the mapping one smoothing step
    // and is applied. True while the entry still has smoothing to do.
    bool receive(float value);
    // Audio thread: the next smoothing step, applied; true while more remain.
    bool advanceSmoothing();
    // "group filter -> Cutoff", or the short "GFilt->Cutoff"; the entry's
    // own buffer, valid until its next call.
    virtual const char* describeTarget(bool longForm);

    int32_t tag = 0;         // parameter id of the target
    int32_t slot = 0;        // instrument slot 0..15
    int32_t groupIndex = -1; // group of the target; -1 for the instrument level
    int32_t modIdx = 0;      // modulator of a modulator target, never negative
    uint8_t active = 1;
    uint8_t isEngineDefault = 0; // the engine's own assignment, not saved
    // Soft takeover's state. Two writers: an edit's setTargetValue (user
    // interface) and the controller values the entry takes (audio thread).
    RelaxedAtomic<uint16_t> takeoverSide = 0; // 0 free, 1 target below, 2 target above, 3 unknown
    float value = 0.0f;
    RelaxedAtomic<float> targetValue = 0.0f; // stored by the user interface, read by the audio thread
    uint8_t hasNewValue = 0;
    uint8_t softTakeOver = 0;
    int32_t sourceType = kAutomationMidiController;
    int32_t midiCC = 0; // controller number, or host parameter index
    float delayMS = 0.0f;
    float sampleRate = 44100.0f;
    ParameterMapping mapping;
    ModelServices* services = nullptr; // the engine that owns the target
    // Echoes reach the source only once the entry knows its target's real
    // value: an entry read from a patch stays quiet until the engine has
    // synchronised the loaded instrument's entries.
    uint8_t echoArmed = 0;
};

// Patch names of the automatable tags ("cutoff", "volume", ...); null for a
// tag without one.
const char* automationTagName(int tag);
// False, leaving tag alone, for a text that names no tag (exact match).
bool automationTagFromName(const char* name, int& tag);
// Whether an entry for tag may sit at that level (groupIndex -1: the
// instrument) with that modulator index: modulator tags need a group and an
// index into its 16 internal (tag 158: 32 external) modulators, and grain and
// send-level tags need a group.
bool automationTargetValid(int tag, int groupIndex, int modIdx);

// Creates the entry of the class that handles tag; null when none does.
using AutomationEntryFactory = std::function<std::unique_ptr<AutomationEntry>(int tag)>;

class AutomationList {
public:
    static constexpr int kSlots = 256;
    static constexpr int kMaxEntries = kSlots - 1; // the last slot is never used

    AutomationList() = default;
    AutomationList(const AutomationList&) = delete;
    AutomationList& operator=(const AutomationList&) = delete;

    // Deletes every entry.
    void clear();

    // Puts a newly created entry under the key (tag, source, modIdx), replacing
    // an entry with the same key, in the first free slot. A negative modIdx
    // counts as 0. Null, and the entry is deleted, when the list is full.
    AutomationEntry* add(std::unique_ptr<AutomationEntry> entry, int tag, int source, int slot,
                         int groupIndex, int modIdx);
    // First entry in slot order with the tag and modIdx whose source matches
    // (kAutomationAnySource matches all); null when none.
    AutomationEntry* find(int tag, int source, int modIdx) const;
    // Deletes the first entry that find would give.
    void remove(int tag, int source, int modIdx);
    // Takes that entry out of the list and hands it over, for a caller that
    // must keep it alive until the audio thread has let go of it.
    std::unique_ptr<AutomationEntry> detach(int tag, int source, int modIdx);
    AutomationEntry* findByController(int midiCC, int source) const;

    // Every entry that find's match accepts (active or not) takes the
    // target's present normalised value.
    void setTargetValue(int tag, int source, int modIdx, float normalised);

    // Entries that name the family's modulator a get b and the reverse;
    // entries of other targets keep their index.
    void swapModulatorIndices(ModulatorFamily family, int a, int b);
    // Grain entries follow the group's playback engine.
    void enableGrainEntries(int grainMode);
    // Every entry's smoothing follows the engine's sample rate; new entries
    // take it too.
    void setSampleRate(float rate);

    // The list's group moved to another table position.
    void setGroupIndex(int groupIndex);

    int count() const { return mCount; }
    AutomationEntry* entryAt(int slot) const;
    int entryCount() const;

    uint8_t hasMidiController = 0;
    uint8_t hasHostAutomation = 0;

private:
    int indexOf(int tag, int source, int modIdx) const;
    void updateSourceFlags();

    std::unique_ptr<AutomationEntry> mEntries[kSlots];
    int32_t mCount = 0; // one more than the highest slot in use
    float mSampleRate = 0.0f; // 0 until set: new entries keep their own rate
};
