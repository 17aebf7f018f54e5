/*
 * Turns one group into its patch element and reads the pieces of that element back into a group.
 * Writing is a single top-down pass that ends with the modulators worth keeping. Reading has no
 * such single pass: the caller hands over the pairs of one element at a time, and each reader
 * stores them straight into the group and returns how many it recognised. The parameters use one
 * field table for both directions. Readers of whole modulators also update the group's send-target
 * counters.
 */
#include "Engine/Patch/Xml/GroupXml.h"

#include "Engine/Model/Group.h"
#include "Engine/Model/VoiceGroup.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Patch/Xml/GroupSettingsXml.h"
#include "Engine/Patch/Xml/ModulatorXml.h"
#include "Engine/Patch/PatchFields.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <climits>

// The "QwSS_Group" element and the group-level readers the parser calls.

namespace {

using GroupField = PatchField<Group>;
// writeXml and readParameterXml share this table, so renaming an entry also stops patches saved
// under the old name from filling that field. The voice group index is refused when out of range,
// not limited, because turning 70 into 63 would pick a different voice group.
const GroupField kGroupFields[] = {
    GroupField::plain("volume", &Group::volume),
    GroupField::plain("pan", &Group::pan),
    GroupField::plain("tune", &Group::tune),
    GroupField::flag("keyTracking", &Group::keyTracking),
    GroupField::flag("reverse", &Group::reverse),
    GroupField::flag("releaseTrigger", &Group::releaseTrigger),
    GroupField::flag("releaseTriggerNoteMonophonic", &Group::releaseTriggerNoteMonophonic),
    GroupField::clamped("rlsTrigCounter", &Group::rlsTrigCounter, 0, INT32_MAX),
    GroupField::plain("output", &Group::output),
    GroupField::plain("midiChannel", &Group::midiChannel),
    // The voice groups are a table of 64; -1 is none.
    GroupField::bounded("voiceGroup", &Group::voiceGroup, -1, kNumVoiceGroups - 1),
    GroupField::flag("selectedForEdit", &Group::selectedForEdit),
};

} // namespace

bool writeXml(const Group& group, File& file, int index, int depth)
{
    const uint16_t v = kPatchVersion060;
    // Each byte of the version is printed in hex, so 0x0060 comes out as 0.60; a decimal print
    // would give 0.96.
    writeFormattedLine(file, depth, "<QwSS_Group index=\"%d\" name=\"%s\" version=\"%x.%x\">", index,
                       escapedPatchText(group.name.c_str()).c_str(), v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    writePatchFields<Group>(file, d + 1, group, kGroupFields);
    writeTag(file, d, "</Parameters>");

    writeXml(group.automation, file, d);
    writePlayPosOffsetXml(group.playPosOffset, file, d);
    writeLoopOffsetXml(group.loopOffset, file, d);
    writeSendLevelsXml(group.sendLevels, file, d);

    // Below the current level only criterion 0 is written, without the GroupStart wrapper, so
    // criteria 1 to 3 are lost in such a save.
    if (saveFormatLevel.load() >= kSaveFormatLevel) {
        writeTag(file, d, "<GroupStart>");
        for (int i = 0; i < kNumStartCriteria; ++i)
            writeStartCriteriaXml(group.startCriteria[i], file, i, d + 1);
        writeTag(file, d, "</GroupStart>");
    } else {
        writeStartCriteriaXml(group.startCriteria[0], file, 0, d + 1);
    }

    writeGrainXml(group.grain, file, d);
    writeFilterXml(group.filter, file, d, true);
    writeSharedInsertsXml(group, file, d);
    writeDistortionXml(group.distortion, file, d);

    // The scan comes first because the choice between a container and the self-closed form has to
    // be made before any modulator is written.
    bool anyInternal = false;
    for (const InternalModulator& m : group.internalModulators)
        anyInternal = anyInternal || m.inUse();
    if (anyInternal) {
        writeTag(file, d, "<IntModulators>");
        for (int k = 0; k < kNumInternalModulators; ++k) {
            // Unused slots leave a gap in the numbering: with slots 0 and 3 in use the calls pass
            // 0 and 3, so k still names the table slot.
            if (group.internalModulators[k].inUse())
                writeXml(group.internalModulators[k], file, k, d + 1);
        }
        writeTag(file, d, "</IntModulators>");
    } else {
        writeTag(file, d, "<IntModulators/>");
    }

    // Stricter than the internal test above: an external modulator that is in use but disabled is
    // left out, and its settings are not in the patch.
    auto externalWritten = [](const ExternalModulator& m) { return m.enabled && m.inUse(); };
    bool anyExternal = false;
    for (const ExternalModulator& m : group.externalModulators)
        anyExternal = anyExternal || externalWritten(m);
    if (anyExternal) {
        writeTag(file, d, "<ExtModulators>");
        for (int k = 0; k < kNumExternalModulators; ++k) {
            if (externalWritten(group.externalModulators[k]))
                writeXml(group.externalModulators[k], file, k, d + 1);
        }
        writeTag(file, d, "</ExtModulators>");
    } else {
        writeTag(file, d, "<ExtModulators/>");
    }
    writeCloseTag(file, depth, "QwSS_Group");
    return true;
}

int readParameterXml(Group& group, const PatchValue* values, int count)
{
    return readPatchFields<Group>(values, count, group, kGroupFields);
}

namespace {

// Runs read on the insert's record; a module preset keeps the group's place
// in the chain and bypass.
template <class Settings, class Reader>
int readInsert(Settings& settings, bool keep, Reader read)
{
    // Both values are saved before the read because the reader overwrites the record in place.
    // Restoring them does not alter the count, so pairs whose values are put back still count if
    // the reader recognised them.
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

int readSubElementXml(Group& group, const PatchValue* values, int count, int kind, uint16_t version, int index,
                      bool keepModuleState)
{
    switch (kind) {
    case kPatchSendLevels:
        return readSendLevelsXml(group.sendLevels, values, count, version);
    case kPatchPlayPosOffset:
        return readPlayPosOffsetXml(group.playPosOffset, values, count, version);
    case kPatchLoopOffset:
        return readLoopOffsetXml(group.loopOffset, values, count, version);
    case kPatchFilter: {
        // The group filter does not go through readInsert, as only its bypass is kept for a module
        // preset, not a place in the chain.
        const uint8_t bypass = group.filter.bypass;
        const int recognised = readFilterXml(group.filter, values, count, version, true);
        if (keepModuleState)
            group.filter.bypass = bypass;
        return recognised;
    }
    case kPatchGrain:
        // Old elements give the grain length in frames, so the group's sample rate must be set
        // before this call: 441 frames are 10 ms at 44100 Hz but about 9.2 ms at 48000 Hz.
        return readGrainXml(group.grain, values, count, version, group.sampleRate);
    case kPatchStartCriteria: {
        // Index 2 selects criterion 2, while -1 or 4 falls back to criterion 0 and overwrites the
        // fields its pairs name there.
        const int i = index >= 0 && index < kNumStartCriteria ? index : 0;
        return readStartCriteriaXml(group.startCriteria[i], values, count, version);
    }
    case kPatchCompressor:
        return readInsert(group.compressor, keepModuleState,
                          [&](CompressorSettings& s) { return readCompressorXml(s, values, count, version); });
    case kPatchInverter:
        return readInsert(group.inverter, keepModuleState,
                          [&](InverterSettings& s) { return readInverterXml(s, values, count, version); });
    case kPatchLoFi:
        return readInsert(group.lofi, keepModuleState,
                          [&](LofiSettings& s) { return readLoFiXml(s, values, count, version); });
    case kPatchShaper:
        return readInsert(group.shaper, keepModuleState,
                          [&](ShaperSettings& s) { return readShaperXml(s, values, count, version); });
    case kPatchStereo:
        return readInsert(group.stereo, keepModuleState,
                          [&](StereoSettings& s) { return readStereoXml(s, values, count, version); });
    case kPatchDistortion:
        return readInsert(group.distortion, keepModuleState,
                          [&](DistortionSettings& s) { return readDistortionXml(s, values, count, version); });
    default:
        return 0;
    }
}

int readInternalModulatorXml(Group& group, const PatchValue* values, int count, int k, const char* subElement,
                             const char* subType, uint16_t version, uint16_t subVersion)
{
    if (k < 0 || k >= kNumInternalModulators)
        return 0;
    InternalModulator& m = group.internalModulators[k];
    // This has to be a copy, taken before the read. readXml changes m in place, and
    // recountSendTargets needs the old routes beside the new ones; a reference would show it the
    // new routes twice.
    const ModulatorRoutes before = m;
    const int recognised = readXml(m, values, count, subElement, subType, version, subVersion);
    group.recountSendTargets(before, m);
    return recognised;
}

int readExternalModulatorXml(Group& group, const PatchValue* values, int count, int k, uint16_t version)
{
    if (k < 0 || k >= kNumExternalModulators)
        return 0;
    ExternalModulator& m = group.externalModulators[k];
    // Same order as for internal modulators: copy the routes, read, then recount, even when no
    // pair was recognised.
    const ModulatorRoutes before = m;
    const int recognised = readXml(m, values, count, version);
    group.recountSendTargets(before, m);
    return recognised;
}

int readModTableXml(Group& group, const PatchValue* values, int count, int k, uint16_t version)
{
    // The check comes before the table is indexed, so a bad k returns 0 and leaves the group
    // unchanged.
    if (k < 0 || k >= kNumExternalModulators)
        return 0;
    return readModTable(group.externalModulators[k], values, count, version);
}
