/*
 * Writes and reads the smaller parts of a group's settings: start criteria, grain playback, play
 * position and loop offsets, send levels and voice groups. Field tables do most of the work, with
 * conditions that pick the fields for a mode, a type or an element version. The writers reduce
 * most records that hold nothing worth saving to an empty element, though a voice group is always
 * written in full. The readers first take the pairs and then, where needed, convert values from
 * older versions or put them back into range.
 */
#include "Engine/Patch/Xml/GroupSettingsXml.h"

#include "Engine/Patch/PatchFields.h"
#include "Engine/Model/Zone.h"
#include "gp/File.h"
#include "gp/RelaxedAtomic.h"
#include "gp/SaveFormatLevel.h"

#include <climits>
#include <cmath>

namespace {

// Indexed by the stored mode. Mode 0 has no word, and a criterion with it is written in the empty
// form.
const char* const kCriteriaModes[] = {nullptr, "on_key", "on_controller", "cycle_round_robin", "cycle_random",
                                      "slice_trigger"};
// Must match the number of words above, since wordOf relies on it to stay inside the array.
constexpr int kCriteriaModeCount = 6;
const char* const kCriteriaLinks[] = {"and", "and_not", "or"};
constexpr int kCriteriaLinkCount = 3;

// Indexed by grain type, with 0 for no grain playback. The array needs an entry for each type up
// to kGrainTypeLast, because the count is derived from that constant and not from the array.
const char* const kGrainTypes[] = {nullptr, "tone_machine", "time_machine", "streaming", "slice_machine",
                                   "time_machine2"};
constexpr int kGrainTypeCount = kGrainTypeLast + 1;

// Unlike the lists above, this one has a word at 0, so "kill_any" is a real mode that is written
// out.
const char* const kVoiceGroupModes[] = {"kill_any", "kill_oldest", "kill_newest", "kill_highest", "kill_lowest"};
constexpr int kVoiceGroupModeCount = 5;

// Limits and default for the grain length in milliseconds, applied on reading after any conversion
// from frames.
constexpr float kMinGrainLength = 0.3f;
constexpr float kMaxGrainLength = 100.0f;
constexpr float kDefaultGrainLength = 6.0f;

constexpr int32_t kMaxVoiceLimit = 32767;

// Null covers both a value outside the list and an entry without a word, so callers handle "none"
// and an invalid value the same way.
const char* wordOf(int32_t value, const char* const* words, int count)
{
    return value >= 0 && value < count ? words[value] : nullptr;
}

// A level counts as full when it lies within 1e-9 of 1.0.
bool isFullLevel(float level)
{
    // The nearest floats to 1.0 are about 6e-8 below and 1.2e-7 above it, so in practice only
    // exactly 1.0f passes. A level of 0.999 is not full and gets written; NaN is not full either.
    return std::fabs(static_cast<double>(level) - 1.0) < 1e-9;
}

using CriteriaField = PatchField<StartCriteria>;

// Makes one condition function for each mode, so the table can name the mode a field belongs to.
// The version is part of the condition's signature and is not needed here.
template <int Mode>
bool inMode(const StartCriteria& c, uint16_t)
{
    return c.mode == Mode;
}

// Selects the old form with a single key. It looks at the element's version alone, not at the
// criterion's mode.
bool oneKeyElement(const StartCriteria&, uint16_t version)
{
    return version < kPatchVersion060;
}

// Defined as the opposite of oneKeyElement, so for any version exactly one of the two key forms is
// read.
bool twoKeyElement(const StartCriteria& c, uint16_t version)
{
    return !oneKeyElement(c, version);
}

// Elements older than 0.60 hold one "key" for both key_min and key_max.
const CriteriaField kCriteriaFields[] = {
    CriteriaField::word("mode", &StartCriteria::mode, kCriteriaModes),
    CriteriaField::plain("key_min", &StartCriteria::key_min).writtenOnlyWhen(inMode<kStartOnKey>).readOnlyWhen(twoKeyElement),
    CriteriaField::plain("key_max", &StartCriteria::key_max).writtenOnlyWhen(inMode<kStartOnKey>).readOnlyWhen(twoKeyElement),
    CriteriaField::plain("key", &StartCriteria::key_min).notWritten().readOnlyWhen(oneKeyElement),
    CriteriaField::plain("controller", &StartCriteria::controller).writtenOnlyWhen(inMode<kStartOnController>),
    CriteriaField::plain("cc_min", &StartCriteria::cc_min).writtenOnlyWhen(inMode<kStartOnController>),
    CriteriaField::plain("cc_max", &StartCriteria::cc_max).writtenOnlyWhen(inMode<kStartOnController>),
    CriteriaField::plain("cycleClass", &StartCriteria::cycleClass).writtenOnlyWhen(inMode<kStartCycleRoundRobin>),
    CriteriaField::index("sliceZoneIdx", &StartCriteria::sliceZoneIdx, kMaxZones).writtenOnlyWhen(inMode<kStartSliceTrigger>),
    CriteriaField::clamped("sliceZoneSliceIdx", &StartCriteria::sliceZoneSliceIdx, -1, INT32_MAX)
        .writtenOnlyWhen(inMode<kStartSliceTrigger>),
    CriteriaField::flag("sequencerOnly", &StartCriteria::sequencerOnly).writtenOnlyWhen(inMode<kStartSliceTrigger>),
    CriteriaField::word("nextCriteria", &StartCriteria::nextCriteria, kCriteriaLinks),
};

using GrainField = PatchField<GrainSettings>;

// The counterpart of inMode for grain settings: one condition function for each grain type.
template <int Type>
bool ofType(const GrainSettings& g, uint16_t)
{
    return g.type == Type;
}

// Both of these types use the smooth value, so ofType, which tests a single type, is not enough
// for that field.
bool smoothed(const GrainSettings& g, uint16_t)
{
    return g.type == kGrainToneMachine || g.type == kGrainTimeMachine;
}

// Type, speed, retrigger and the speed's note value are written for every grain type, the rest
// only for the types that use them. Values belonging to another type are therefore lost when a
// patch is saved and loaded.
const GrainField kGrainFields[] = {
    GrainField::word("type", &GrainSettings::type, kGrainTypes),
    GrainField::plain("speed", &GrainSettings::speed),
    GrainField::flag("retrigger", &GrainSettings::retrigger),
    GrainField::plain("noteValue_speed", &GrainSettings::noteValue_speed),
    GrainField::plain("smooth", &GrainSettings::smooth).writtenOnlyWhen(smoothed),
    GrainField::plain("formantShift", &GrainSettings::formantShift).writtenOnlyWhen(ofType<kGrainToneMachine>),
    GrainField::flag("dcFilter", &GrainSettings::dcFilter).writtenOnlyWhen(ofType<kGrainToneMachine>),
    GrainField::plain("grainLength", &GrainSettings::grainLength).writtenOnlyWhen(ofType<kGrainTimeMachine>),
    GrainField::flag("hiQuality", &GrainSettings::hiQuality).writtenOnlyWhen(ofType<kGrainTimeMachine>),
    GrainField::plain("sliceAttack", &GrainSettings::sliceAttack).writtenOnlyWhen(ofType<kGrainSliceMachine>),
    GrainField::plain("sliceRelease", &GrainSettings::sliceRelease).writtenOnlyWhen(ofType<kGrainSliceMachine>),
    GrainField::flag("sliceAutoPlay", &GrainSettings::sliceAutoPlay).writtenOnlyWhen(ofType<kGrainSliceMachine>),
    GrainField::flag("transientCopy", &GrainSettings::transientCopy).writtenOnlyWhen(ofType<kGrainTimeMachine2>),
    GrainField::clamped("transientSize", &GrainSettings::transientSize, 0, INT32_MAX)
        .writtenOnlyWhen(ofType<kGrainTimeMachine2>),
    GrainField::clamped("analysisGrainSize", &GrainSettings::analysisGrainSize, 0, INT32_MAX)
        .writtenOnlyWhen(ofType<kGrainTimeMachine2>),
};

using PlayPosField = PatchField<PlayPosOffset>;
const PlayPosField kPlayPosFields[] = {
    PlayPosField::plain("offset", &PlayPosOffset::offset),
    PlayPosField::flag("snapToZero", &PlayPosOffset::snapToZero),
    PlayPosField::plain("noteValue_offset", &PlayPosOffset::noteValue_offset),
};

using LoopOffsetField = PatchField<LoopOffset>;
const LoopOffsetField kLoopOffsetFields[] = {
    LoopOffsetField::plain("offsetLoopStart", &LoopOffset::offsetLoopStart),
    LoopOffsetField::plain("offsetLoopLength", &LoopOffset::offsetLoopLength),
    LoopOffsetField::flag("snapToZero", &LoopOffset::snapToZero),
    LoopOffsetField::plain("noteValue_offsetLoopStart", &LoopOffset::noteValue_offsetLoopStart),
    LoopOffsetField::plain("noteValue_offsetLoopLength", &LoopOffset::noteValue_offsetLoopLength),
};

} // namespace

// --- StartCriteria ---------------------------------------------------------------

bool writeStartCriteriaXml(const StartCriteria& c, File& file, int index, int depth)
{
    // Loaded once, so the whole element follows one format even if the level changes meanwhile.
    // The index attribute is written from the current level on; lower levels get the plain tag.
    const bool indexed = saveFormatLevel.load() >= kSaveFormatLevel;
    const char* mode = wordOf(c.mode, kCriteriaModes, kCriteriaModeCount);
    const uint16_t v = kPatchVersion070;
    // Even the empty form carries the index at the current level, so the criterion's position in
    // its list is still stated.
    if (!mode) {
        if (indexed)
            writeFormattedLine(file, depth, "<StartCriteria index=\"%d\" version=\"%x.%x\"/>", index, v >> 8, v & 0xFF);
        else
            writeVersionedTag(file, depth, "StartCriteria", v, true);
        return false;
    }
    // The version is printed as two hexadecimal numbers, the high byte and the low byte, so a low
    // byte of 0x70 appears as 70.
    if (indexed)
        writeFormattedLine(file, depth, "<StartCriteria index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    else
        writeVersionedTag(file, depth, "StartCriteria", v, false);
    writePatchFields<StartCriteria>(file, depth + 1, c, kCriteriaFields, v);
    writeCloseTag(file, depth, "StartCriteria");
    return true;
}

int readStartCriteriaXml(StartCriteria& c, const PatchValue* values, int count, uint16_t version)
{
    const int recognised = readPatchFields<StartCriteria>(values, count, c, kCriteriaFields, version);
    // An old "key" was stored in key_min by the table, so copying it gives a range of one key: 60
    // becomes 60..60. This must wait until all pairs are read.
    if (version < kPatchVersion060)
        c.key_max = c.key_min;
    // An index clamped to -1 names no zone, so it names no slice either.
    if (c.sliceZoneIdx < 0)
        c.sliceZoneSliceIdx = -1;
    return recognised;
}

// --- Grain -------------------------------------------------------------------------

bool writeGrainXml(const GrainSettings& g, File& file, int depth)
{
    const char* type = wordOf(g.type, kGrainTypes, kGrainTypeCount);
    // Type 0 and types outside the list both end here, and none of the other grain values is saved
    // for them.
    if (!type) {
        writeVersionedTag(file, depth, "Grain", kPatchVersion070, true);
        return false;
    }
    writeVersionedTag(file, depth, "Grain", kPatchVersion070, false);
    writePatchFields<GrainSettings>(file, depth + 1, g, kGrainFields);
    writeCloseTag(file, depth, "Grain");
    return true;
}

int readGrainXml(GrainSettings& g, const PatchValue* values, int count, uint16_t version, float sampleRate)
{
    // Kept aside because the reference belongs to the running state and not to the element:
    // neither the reset nor the pairs read may change it.
    const float reference = g.noteValue_speed.referenceMs;
    g.noteValue_speed.reset();
    const int recognised = readPatchFields<GrainSettings>(values, count, g, kGrainFields);
    // Older elements held the length in frames.
    if (version < kPatchVersion060 && sampleRate > 0.0f && std::isfinite(sampleRate))
        g.grainLength = static_cast<float>(static_cast<double>(g.grainLength) * 1000.0 / sampleRate);
    // Tested after the conversion: 441 frames at 44100 Hz give 10 ms and stay, while 8820 frames
    // give 200 ms and fall back to 6. Without a usable sample rate the stored number is judged as
    // it is. The negated form sends NaN to the default as well.
    if (!(g.grainLength >= kMinGrainLength && g.grainLength <= kMaxGrainLength))
        g.grainLength = kDefaultGrainLength;
    // Restored last, after the pairs have been read into the same note value.
    g.noteValue_speed.referenceMs = reference;
    return recognised;
}

// --- offsets and send levels ---------------------------------------------------------

bool writePlayPosOffsetXml(const PlayPosOffset& o, File& file, int depth)
{
    // An offset this small counts as none. Snapping alone is enough to keep the full element, but
    // a note value alone is not and goes unsaved.
    if (o.offset < 1e-9f && !o.snapToZero) {
        writeVersionedTag(file, depth, "PlayPosOffset", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "PlayPosOffset", kPatchVersion050, false);
    writePatchFields<PlayPosOffset>(file, depth + 1, o, kPlayPosFields);
    writeCloseTag(file, depth, "PlayPosOffset");
    return true;
}

int readPlayPosOffsetXml(PlayPosOffset& o, const PatchValue* values, int count, uint16_t)
{
    // Without this, an element that has no "noteValue_offset" would leave the previous note value
    // in place.
    o.noteValue_offset.reset();
    return readPatchFields<PlayPosOffset>(values, count, o, kPlayPosFields);
}

bool writeLoopOffsetXml(const LoopOffset& o, File& file, int depth)
{
    // The empty form needs both offsets to be practically zero and snapping to be off; one of them
    // set is enough for all fields to be written.
    if (o.offsetLoopStart < 1e-9f && o.offsetLoopLength < 1e-9f && !o.snapToZero) {
        writeVersionedTag(file, depth, "LoopOffset", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "LoopOffset", kPatchVersion050, false);
    writePatchFields<LoopOffset>(file, depth + 1, o, kLoopOffsetFields);
    writeCloseTag(file, depth, "LoopOffset");
    return true;
}

int readLoopOffsetXml(LoopOffset& o, const PatchValue* values, int count, uint16_t)
{
    // Both note values are cleared before reading, since either pair may be missing from the
    // element.
    o.noteValue_offsetLoopStart.reset();
    o.noteValue_offsetLoopLength.reset();
    return readPatchFields<LoopOffset>(values, count, o, kLoopOffsetFields);
}

namespace {

// The order is that of SendLevels::levels, which the writer and the reader both index with the
// same k.
const char* const kSendLevelNames[kNumSendEffects] = {"delay", "chorus", "flanger", "phaser", "reverb"};

} // namespace

bool writeSendLevelsXml(const SendLevels& s, File& file, int depth)
{
    // Automation stores the levels on the audio thread while a save reads
    // them: one relaxed load each, so the test and the value written agree.
    float levels[kNumSendEffects];
    // The copies are completed before any tag is written, because the choice between the empty and
    // the full form needs all the levels.
    bool allFull = true;
    for (int k = 0; k < kNumSendEffects; ++k) {
        levels[k] = relaxedLoad(s.levels[k]);
        allFull = allFull && isFullLevel(levels[k]);
    }
    if (allFull) {
        writeVersionedTag(file, depth, "SendLevels", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "SendLevels", kPatchVersion050, false);
    for (int k = 0; k < kNumSendEffects; ++k) {
        // Only levels that differ from full are written, for instance just "chorus" when the other
        // four are at 1.0.
        if (!isFullLevel(levels[k]))
            writeFloatValue(file, depth + 1, kSendLevelNames[k], levels[k]);
    }
    writeCloseTag(file, depth, "SendLevels");
    return true;
}

// Levels without a pair are left untouched. As the writer omits full levels, the record must
// already hold 1.0 everywhere for a saved patch to come back unchanged.
int readSendLevelsXml(SendLevels& s, const PatchValue* values, int count, uint16_t)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        for (int k = 0; k < kNumSendEffects; ++k) {
            if (p.readFloat(kSendLevelNames[k], s.levels[k])) {
                ++recognised;
                // A pair has one name and can match one level only, so the search ends here.
                break;
            }
        }
    }
    return recognised;
}

// --- VoiceGroup -------------------------------------------------------------------------

namespace {

// Name and mode are handled outside the table: the name is free text that has to be escaped, and
// the mode's meaning depends on the element's version.
constexpr const char* kVoiceGroupName = "name";
constexpr const char* kVoiceGroupMode = "mode";

using VoiceGroupField = PatchField<VoiceGroup>;
// The limits apply on reading, so a voice count of 40000 becomes 32767 and a negative count or
// fade time becomes 0.
const VoiceGroupField kVoiceGroupFields[] = {
    VoiceGroupField::flag("preferReleased", &VoiceGroup::preferReleased),
    VoiceGroupField::clamped("maxNumVoices", &VoiceGroup::maxNumVoices, 0, kMaxVoiceLimit),
    VoiceGroupField::clamped("msFadeTime", &VoiceGroup::msFadeTime, 0, INT32_MAX),
    VoiceGroupField::plain("exclusionGroup", &VoiceGroup::exclusionGroup),
};

} // namespace

// There is no empty form: the element is written with its index even when the group has no name,
// and the result is always true.
bool writeVoiceGroupXml(const VoiceGroup& g, File& file, int index, int depth)
{
    const uint16_t v = kPatchVersion060;
    writeFormattedLine(file, depth, "<VoiceGroup index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    if (!g.name.isEmpty())
        writeEscapedValue(file, d, kVoiceGroupName, g.name.c_str());
    // A mode outside the list is left out instead of being written as a number; the other fields
    // still follow.
    if (const char* mode = wordOf(g.mode, kVoiceGroupModes, kVoiceGroupModeCount))
        writeTextValue(file, d, kVoiceGroupMode, mode);
    writePatchFields<VoiceGroup>(file, d, g, kVoiceGroupFields);
    writeCloseTag(file, depth, "VoiceGroup");
    return true;
}

int readVoiceGroupXml(VoiceGroup& g, const PatchValue* values, int count, uint16_t version)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (p.is(kVoiceGroupName)) {
            // A name pair without a value leaves the current name alone but still counts as
            // recognised.
            if (p.hasValue())
                g.name = String(p.text());
            ++recognised;
            continue;
        }
        // Read into a signed local, not straight into g.mode, so that -1 can mark a mode that was
        // not found and the version rule can be applied first.
        int32_t mode = -1;
        if (p.readWord(kVoiceGroupMode, mode, kVoiceGroupModes, kVoiceGroupModeCount)) {
            // Before 0.60 "kill_any" meant the oldest voice.
            if (mode == kKillAny && version < kPatchVersion060)
                mode = kKillOldest;
            // Without this test -1 would be stored as 65535 in the unsigned member. The group
            // keeps its earlier mode instead.
            if (mode >= 0)
                g.mode = static_cast<uint16_t>(mode);
            ++recognised;
            continue;
        }
        recognised += readPatchField<VoiceGroup>(p, g, kVoiceGroupFields);
    }
    return recognised;
}
