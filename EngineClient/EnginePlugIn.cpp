/*
 * Answers a plug-in host from the live engine: pin labels, the multi's name, parameters and the
 * saved state. A parameter query first looks through the slots for an automation entry assigned to
 * that index; with none, it falls back on the last value the host gave or on a fixed name. Saving
 * and loading go through the engine's patch files, with the attached panel's bytes between the
 * header and the multi chunk.
 */
#include "EngineClient/EnginePlugIn.h"

#include "Engine/Core/Engine.h"
#include "Engine/Edit/EngineEditor.h"
#include "Engine/Edit/EngineHost.h"
#include "Engine/Load/EnginePatchFiles.h"
#include "Engine/Model/AutomationList.h"
#include "Engine/Model/Instrument.h"
#include "Engine/Model/InstrumentParameters.h"
#include "Engine/Model/ParameterMapping.h"
#include "EngineClient/EngineAudioClient.h"
#include "gp/BinaryStream.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Names of the host parameters nobody assigned, in this edition.
constexpr const char* kParameterNames[] = {
    "Master Vol",    "Delay Time",    "Delay FB",  "Delay Return", "Mstr Filt Cut",
    "Mstr Filt Res", "EQ Freq 1",     "EQ BW 1",   "EQ Gain 1",    "EQ Freq 2",
    "EQ BW 2",       "EQ Gain 2",     "EQ Freq 3", "EQ BW 3",      "EQ Gain 3",
};
constexpr const char* kUnnamedParameter = "n/a";
constexpr size_t kHeaderBytes = sizeof EnginePlugIn::kStateHeader;

// Pin indices count channels from 0 and labels count from 1. Both pins of a pair get the same
// label: with 16 stereo pins, 14 and 15 both give "15/16" (15 | 1 is 15, 14 + 2 is 16), and pin
// 16, the first mono one, gives "17".
std::string pinLabel(const char* name, int32_t index, int32_t stereoPins)
{
    char text[64];
    if (index < stereoPins)
        std::snprintf(text, sizeof text, "%s %d/%d", name, int(index | 1), int((index & ~1) + 2));
    else
        std::snprintf(text, sizeof text, "%s %d", name, int(index + 1));
    return text;
}

} // namespace

EnginePlugIn::EnginePlugIn(EngineHost& host, PanelState* panel)
    : mHost(host), mEditor(host.editor()), mPanel(panel), mStereoOutputs(EngineAudioClient::kDefaultStereoOutputs)
{
}

void EnginePlugIn::idle()
{
    mHost.runUpkeep();
}

// These lists replace the base's instead of adding to them: "offline" is 1 here and -1 there, and
// "noRealTime", in neither list here, gives 0.
int32_t EnginePlugIn::canDo(const char* text) const
{
    return answerFrom(text,
                      {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent",
                       "receiveVstTimeInfo", "offline", "conformsToWindowRules"},
                      {"sendVstTimeInfo", "midiProgramNames"});
}

void EnginePlugIn::getOutputPinProperties(int32_t index, PinProperties& pin) const
{
    const int32_t stereoPins = 2 * mStereoOutputs;
    const int32_t flags = index < stereoPins ? PinProperties::Active | PinProperties::Stereo : PinProperties::Active;
    labelPin(pin, pinLabel(kProductName, index, stereoPins), pinLabel(kShortName, index, stereoPins), flags);
}

std::string EnginePlugIn::getProgramName(int32_t maxLength) const
{
    return fitted(mEditor.engine().multi().name.c_str(), maxLength);
}

void EnginePlugIn::setProgramName(const std::string& name)
{
    mEditor.engine().multi().name = String(name.c_str());
}

// Slots are searched in ascending order and the first match wins, so when two slots have an entry
// for the same host index, the reads below describe the lower slot's target.
AutomationEntry* EnginePlugIn::hostEntry(int32_t index) const
{
    for (int s = 0; s < kNumSlots; ++s)
        if (const Instrument* instrument = mEditor.engine().multi().instrument(s))
            if (AutomationEntry* entry = instrument->findAutomationEntry(index, kAutomationHost))
                return entry;
    return nullptr;
}

float EnginePlugIn::getParameter(int32_t index, int32_t) const
{
    // The entry's own value comes first, because the target may have moved since the host last set
    // the parameter.
    if (const AutomationEntry* entry = hostEntry(index))
        return entry->value;
    if (index >= 0 && index < kParameterCount)
        return mHostValues[size_t(index)].load(std::memory_order_relaxed);
    return 0.0f;
}

void EnginePlugIn::setParameter(int32_t index, float value, int32_t, int32_t)
{
    // The engine gets the change whatever the index; the bounds check below protects the array
    // alone. The stored values are atomic because the user-interface thread reads them while the
    // audio thread writes; relaxed order is enough, as no other data depends on them.
    mEditor.engine().applyHostAutomation(index, value);
    if (index >= 0 && index < kParameterCount)
        mHostValues[size_t(index)].store(value, std::memory_order_relaxed);
}

std::string EnginePlugIn::getParameterName(int32_t index, int32_t maxLength) const
{
    if (AutomationEntry* entry = hostEntry(index))
        return fitted(entry->describeTarget(true), maxLength);
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    // The table names indices 0 to 14; from 15 on an unassigned parameter reads "n/a".
    const bool named = index >= 0 && size_t(index) < std::size(kParameterNames);
    return fitted(named ? kParameterNames[index] : kUnnamedParameter, maxLength);
}

std::string EnginePlugIn::getParameterText(int32_t index, int32_t) const
{
    const AutomationEntry* entry = hostEntry(index);
    if (!entry)
        return kUnnamedParameter;
    const ParameterReading reading =
        mEditor.parameters().get(entry->slot, entry->tag, kReadText, entry->modIdx, entry->groupIndex, 0);
    std::string text = reading.text ? reading.text : "";
    const char* unit = parameterInfo(entry->tag).unit;
    if (unit && *unit)
        text += std::string(" ") + unit;
    return text;
}

bool EnginePlugIn::loading() const
{
    return mEditor.patchFiles().loadInProgress();
}

int32_t EnginePlugIn::getStateSize()
{
    if (loading())
        return 0;
    // The size is found by building the whole chunk, so this call costs about as much as writing
    // it. A negative panel size counts as 0.
    const size_t chunk = mEditor.patchFiles().writeStateChunk(-1).size();
    const size_t panel = mPanel ? size_t(std::max(mPanel->stateSize(), 0)) : 0;
    return int32_t(kHeaderBytes + panel + chunk);
}

bool EnginePlugIn::writeState(MemoryBinaryStream& stream)
{
    if (loading())
        return false;
    // The loops are written as the zones hold them: the chunk is made from
    // the live multi without changing anything in it.
    const std::vector<unsigned char> chunk = mEditor.patchFiles().writeStateChunk(-1);
    // The chunk is made and checked before the first write, so this failure leaves the stream
    // untouched. A panel that fails later leaves the header already written.
    if (chunk.empty())
        return false;
    stream.writeBytes(kStateHeader, int(kHeaderBytes));
    // The order is set after the header, which goes out as plain bytes, and before the panel
    // writes its part. The reader picks the same order from the header it finds.
    stream.setByteOrder(kStoredOrder);
    if (mPanel && !mPanel->writeState(stream))
        return false;
    return stream.writeBytes(chunk.data(), int(chunk.size())) == int(chunk.size());
}

bool EnginePlugIn::readState(MemoryBinaryStream& stream)
{
    MemoryByteStream& bytes = stream.memory();
    // Kept so that a stream without a header can be reread from here, including one shorter than
    // the five header bytes.
    const int start = bytes.tell();
    uint8_t header[kHeaderBytes] = {};
    const bool whole = stream.readBytes(header, int(kHeaderBytes)) == int(kHeaderBytes);
    const bool stored = whole && std::memcmp(header, kStateHeader, kHeaderBytes) == 0;
    const bool swapped = whole && std::memcmp(header, kSwappedStateHeader, kHeaderBytes) == 0;
    if (stored || swapped) {
        stream.setByteOrder(stored ? kStoredOrder : kSwappedOrder);
        // No length is stored for the panel's part, so the panel must read exactly what it wrote:
        // the multi chunk is taken to begin where it stops.
        if (mPanel && !mPanel->readState(stream))
            return false;
    } else {
        // No header: the whole stream is the multi chunk.
        bytes.seek(start, ByteStream::kFromStart);
    }
    const int at = bytes.tell();
    const int end = bytes.size();
    // At least one byte must remain for the multi chunk; a header and panel state alone do not
    // count as a restored state.
    if (at < 0 || at >= end)
        return false;
    const int result = mEditor.patchFiles().readStateChunk(bytes.data() + at, size_t(end - at));
    if (result != kDispatchLoaded)
        return false;
    // The panel is told last, once the multi has loaded, so that what it shows comes from the new
    // multi.
    if (mPanel)
        mPanel->stateRestored();
    return true;
}
