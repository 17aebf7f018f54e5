/*
 * Saves a group as one "QwSS_Group" element and takes it back piece by piece. Writing goes from
 * the parameters through offsets, sends, start criteria, grain, filter and inserts to the
 * modulators, handing most parts to writers of their own. Reading has no counterpart that does it
 * whole: the parser passes the pairs of one element at a time to the matching reader, which
 * returns the number recognised, or 0 for a kind or modulator slot it does not know. Reading a
 * modulator also updates the count of send targets.
 */
#include "Engine/Model/Group.h"

#include "Engine/Patch/EffectXml.h"
#include "Engine/Patch/GroupSettingsXml.h"
#include "Engine/Patch/PatchText.h"
#include "Engine/Model/VoiceGroup.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <climits>

// The "QwSS_Group" element and the group-level readers the parser calls.

bool Group::writeXml(File& file, int index, int depth) const
{
    const uint16_t v = kPatchVersion060;
    // The name stands inside a quoted attribute, so it is escaped first; a quote in it would
    // otherwise end the attribute.
    writeFormattedLine(file, depth, "<QwSS_Group index=\"%d\" name=\"%s\" version=\"%x.%x\">", index,
                       escapedPatchText(name.c_str()).c_str(), v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    writeFloatValue(file, d + 1, "volume", volume);
    writeFloatValue(file, d + 1, "pan", pan);
    writeFloatValue(file, d + 1, "tune", tune);
    writeFlagValue(file, d + 1, "keyTracking", keyTracking != 0);
    writeFlagValue(file, d + 1, "reverse", reverse != 0);
    writeFlagValue(file, d + 1, "releaseTrigger", releaseTrigger != 0);
    writeFlagValue(file, d + 1, "releaseTriggerNoteMonophonic", releaseTriggerNoteMonophonic != 0);
    writeIntValue(file, d + 1, "rlsTrigCounter", rlsTrigCounter);
    writeIntValue(file, d + 1, "output", output);
    writeIntValue(file, d + 1, "midiChannel", midiChannel);
    writeIntValue(file, d + 1, "voiceGroup", voiceGroup);
    writeFlagValue(file, d + 1, "selectedForEdit", selectedForEdit != 0);
    writeTag(file, d, "</Parameters>");

    automation.writeXml(file, d);
    writePlayPosOffsetXml(playPosOffset, file, d);
    writeLoopOffsetXml(loopOffset, file, d);
    writeSendLevelsXml(sendLevels, file, d);

    // The newer layout stores every start criterion under "GroupStart"; the older one stores the
    // first alone, without the enclosing element. The writer called here makes the same test for
    // its index attribute.
    if (saveFormatLevel.load() >= kSaveFormatLevel) {
        writeTag(file, d, "<GroupStart>");
        for (int i = 0; i < kNumStartCriteria; ++i)
            writeStartCriteriaXml(startCriteria[i], file, i, d + 1);
        writeTag(file, d, "</GroupStart>");
    } else {
        writeStartCriteriaXml(startCriteria[0], file, 0, d + 1);
    }

    writeGrainXml(grain, file, d);
    writeFilterXml(filter, file, d, true);
    writeCompressorXml(compressor, file, d);
    writeInverterXml(inverter, file, d);
    writeLoFiXml(lofi, file, d);
    writeShaperXml(shaper, file, d);
    writeStereoXml(stereo, file, d);
    writeDistortionXml(distortion, file, d);

    // Looked up beforehand because the opening tag depends on it: with no modulator in use, a
    // single self-closed tag replaces the pair.
    bool anyInternal = false;
    for (const InternalModulator& m : internalModulators)
        anyInternal = anyInternal || m.inUse();
    if (anyInternal) {
        writeTag(file, d, "<IntModulators>");
        for (int k = 0; k < kNumInternalModulators; ++k) {
            // Passes the slot number k and not a running count, so with slots 0 and 3 in use the
            // second is written as 3.
            if (internalModulators[k].inUse())
                internalModulators[k].writeXml(file, k, d + 1);
        }
        writeTag(file, d, "</IntModulators>");
    } else {
        writeTag(file, d, "<IntModulators/>");
    }

    // External modulators must be enabled as well as in use, so a disabled one is left out of the
    // saved group. The same test decides on the container and on its content, which keeps the two
    // in step.
    auto externalWritten = [](const ExternalModulator& m) { return m.enabled && m.inUse(); };
    bool anyExternal = false;
    for (const ExternalModulator& m : externalModulators)
        anyExternal = anyExternal || externalWritten(m);
    if (anyExternal) {
        writeTag(file, d, "<ExtModulators>");
        for (int k = 0; k < kNumExternalModulators; ++k) {
            if (externalWritten(externalModulators[k]))
                externalModulators[k].writeXml(file, k, d + 1);
        }
        writeTag(file, d, "</ExtModulators>");
    } else {
        writeTag(file, d, "<ExtModulators/>");
    }
    writeCloseTag(file, depth, "QwSS_Group");
    return true;
}

int Group::readParameterXml(const PatchValue* values, int count)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (p.is("voiceGroup")) {
            // The voice groups are a table of 64; -1 is none.
            const int32_t v = p.intValue();
            // A number out of range is ignored rather than clamped: 63 is taken, 64 leaves the
            // group where it was. Clamping would move the group into a voice group the element
            // never named. The pair counts as recognised either way.
            if (p.hasValue() && v >= -1 && v < kNumVoiceGroups)
                voiceGroup = v;
            ++recognised;
            continue;
        }
        recognised += p.readFloat("volume", volume) || p.readFloat("pan", pan) || p.readFloat("tune", tune)
            || p.readFlag("keyTracking", keyTracking) || p.readFlag("reverse", reverse)
            || p.readFlag("releaseTrigger", releaseTrigger)
            || p.readFlag("releaseTriggerNoteMonophonic", releaseTriggerNoteMonophonic)
            || p.readFlag("selectedForEdit", selectedForEdit)
            || p.readClampedInt("rlsTrigCounter", rlsTrigCounter, 0, INT32_MAX)
            || p.readSignedByte("output", output) || p.readSignedByte("midiChannel", midiChannel);
    }
    return recognised;
}

namespace {

// Runs read on the insert's record; a module preset keeps the group's place
// in the chain and bypass.
template <class Settings, class Reader>
int readInsert(Settings& settings, bool keep, Reader read)
{
    // Both values are copied before read runs, since it works directly on settings and may
    // overwrite them.
    const int32_t order = settings.executionOrder;
    const uint8_t bypass = settings.bypass;
    const int recognised = read(settings);
    if (keep) {
        settings.executionOrder = order;
        settings.bypass = bypass;
    }
    return recognised;
}

} // namespace

// keepModuleState matters for the filter and the inserts; the other kinds are read the same way
// with or without it.
int Group::readSubElementXml(const PatchValue* values, int count, int kind, uint16_t version, int index,
                             bool keepModuleState)
{
    switch (kind) {
    case kPatchSendLevels:
        return readSendLevelsXml(sendLevels, values, count, version);
    case kPatchPlayPosOffset:
        return readPlayPosOffsetXml(playPosOffset, values, count, version);
    case kPatchLoopOffset:
        return readLoopOffsetXml(loopOffset, values, count, version);
    case kPatchFilter: {
        // Does by hand what readInsert does for the inserts, but puts back bypass alone.
        const uint8_t bypass = filter.bypass;
        const int recognised = readFilterXml(filter, values, count, version, true);
        if (keepModuleState)
            filter.bypass = bypass;
        return recognised;
    }
    case kPatchGrain:
        // The group's sampleRate must be set before an element older than 0.60 is read, because
        // its grain length in frames is converted with it.
        return readGrainXml(grain, values, count, version, sampleRate);
    case kPatchStartCriteria: {
        // An index outside the table falls back to slot 0, the slot the older layout stores.
        const int i = index >= 0 && index < kNumStartCriteria ? index : 0;
        return readStartCriteriaXml(startCriteria[i], values, count, version);
    }
    case kPatchCompressor:
        return readInsert(compressor, keepModuleState,
                          [&](CompressorSettings& s) { return readCompressorXml(s, values, count, version); });
    case kPatchInverter:
        return readInsert(inverter, keepModuleState,
                          [&](InverterSettings& s) { return readInverterXml(s, values, count, version); });
    case kPatchLoFi:
        return readInsert(lofi, keepModuleState,
                          [&](LofiSettings& s) { return readLoFiXml(s, values, count, version); });
    case kPatchShaper:
        return readInsert(shaper, keepModuleState,
                          [&](ShaperSettings& s) { return readShaperXml(s, values, count, version); });
    case kPatchStereo:
        return readInsert(stereo, keepModuleState,
                          [&](StereoSettings& s) { return readStereoXml(s, values, count, version); });
    case kPatchDistortion:
        return readInsert(distortion, keepModuleState,
                          [&](DistortionSettings& s) { return readDistortionXml(s, values, count, version); });
    default:
        return 0;
    }
}

int Group::readInternalModulatorXml(const PatchValue* values, int count, int k, const char* subElement,
                                    const char* subType, uint16_t version, uint16_t subVersion)
{
    // A slot number outside the table is refused before it is used as an index; nothing is changed
    // and 0 is returned.
    if (k < 0 || k >= kNumInternalModulators)
        return 0;
    InternalModulator& m = internalModulators[k];
    // Copies the routes as they are before readXml changes m in place, because recountSendTargets
    // compares the old routes with the new ones. Taken after the read, the copy would equal m and
    // show no change.
    const ModulatorRoutes before = m;
    const int recognised = m.readXml(values, count, subElement, subType, version, subVersion);
    recountSendTargets(before, m);
    return recognised;
}

int Group::readExternalModulatorXml(const PatchValue* values, int count, int k, uint16_t version)
{
    if (k < 0 || k >= kNumExternalModulators)
        return 0;
    ExternalModulator& m = externalModulators[k];
    // Same order as for internal modulators: copy the routes, read, then recount.
    const ModulatorRoutes before = m;
    const int recognised = m.readXml(values, count, version);
    recountSendTargets(before, m);
    return recognised;
}

int Group::readModTableXml(const PatchValue* values, int count, int k, uint16_t version)
{
    if (k < 0 || k >= kNumExternalModulators)
        return 0;
    // Reads into the existing external modulator of slot k without a recount, unlike the two
    // readers above. If reading the table ever came to change routes, it would need the same copy
    // and recount.
    return externalModulators[k].readModTable(values, count, version);
}
