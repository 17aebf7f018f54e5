#pragma once

#include "Engine/Model/AutomationList.h"
#include "Engine/Model/ModulationSettings.h"

#include <functional>
#include <string>

class Group;
class Instrument;
class Multi;

// The frame in which loaded instruments are converted to the product's
// feature set: the profile chosen by the product variant, the optional
// conversion log, and the searches and host-automation entries the rules
// share.

// This edition's product variant; profiles of other variants do nothing.
constexpr int kProductVariant = 0;
// Smoothing of the host-automation entries a conversion adds.
constexpr float kHostAutomationSmoothingMs = 25.0f;

// The log's lines, each ending in CR LF, in the order the rules fire.
class ConversionLog {
public:
    void clear() { mText.clear(); }
    void instrumentHeader(int slot, const char* name);
    void groupHeader(int group, const char* name);
    // "  -> message" and "    -> message".
    void instrumentRule(const char* message);
    void groupRule(const char* message);
    // "    message", a remark on a group that changed nothing.
    void groupNote(const char* message);
    const std::string& text() const { return mText; }

private:
    std::string mText;
};

// The rules of one profile for one instrument: positive when something
// changed.
using InstrumentConversion = std::function<int(int slot, Instrument& instrument, ConversionLog* log)>;

// Converts every instrument of the multi with the profile of variant, slots
// in order, when variant is the edition's (this one unless named); the log
// (when given) is emptied first and gets a header per instrument. True when
// any instrument changed.
bool convertPatches(Multi& multi, int variant, const InstrumentConversion& convert, ConversionLog* log,
                    int edition = kProductVariant);

// Whether one of the modulator's routes in use leads to target (and to
// modulator targetModulator when that is 0 or more).
bool routesTo(const ModulatorRoutes& modulator, int target, int targetModulator);

// The lowest internal modulator of type (an envelope only of the AHDSR kind)
// with a route in use to target (and to modulator targetModulator when that
// is 0 or more); -1 for none.
int findInternalModulatorWithRoute(const Group& group, int type, int target, int targetModulator);
// The same, but an envelope only of the DBD kind.
int findDbdModulatorWithRoute(const Group& group, int type, int target, int targetModulator);
// The lowest enabled external modulator with source (and controller, unless
// -1) and such a route; -1 for none.
int findExternalModulatorWithRoute(const Group& group, int source, int target, int targetModulator, int controller);

// Binds tag to host parameter hostIndex in list: smoothed over 25 ms, no
// soft takeover, and never saved with the patch. Null when the factory makes
// no entry or the list is full.
AutomationEntry* addHostAutomation(AutomationList& list, const AutomationEntryFactory& create, int tag, int hostIndex,
                                   int slot, int groupIndex, int modIdx);
