/*
 * Converts a group's smaller settings records and its voice groups to XML elements and back. A
 * writer whose record holds nothing worth storing emits a self-closed element and returns false;
 * otherwise it writes the values and returns true, as the voice group writer does in every case. A
 * reader walks the name/value pairs of one element, stores what it knows into the record and
 * returns how many pairs it recognised. Plain values missing from the element keep what the record
 * held, while synced lengths are reset first. Words and numbers are matched through tables shared
 * by both directions.
 */
#include "Engine/Patch/GroupSettingsXml.h"

#include "Engine/Patch/PatchText.h"
#include "Engine/Model/Zone.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <climits>
#include <cmath>

namespace {

// A word's position is the stored value, so mode 2 is written as "on_controller". Position 0 has
// no word, which makes the writer treat such a criterion as empty. Reordering the words would
// change the meaning of modes already held in memory.
const char* const kCriteriaModes[] = {nullptr, "on_key", "on_controller", "cycle_round_robin", "cycle_random",
                                      "slice_trigger"};
// Must equal the number of entries above, since wordOf trusts it as the bound of the table.
constexpr int kCriteriaModeCount = 6;
const char* const kCriteriaLinks[] = {"and", "and_not", "or"};
constexpr int kCriteriaLinkCount = 3;

const char* const kGrainTypes[] = {nullptr, "tone_machine", "time_machine", "streaming", "slice_machine",
                                   "time_machine2"};
// Follows the last grain type, so a new type also needs a word at its position in the table.
constexpr int kGrainTypeCount = kGrainTypeLast + 1;

// Unlike the two tables above that start with a null, position 0 has a word here, so mode 0 is
// written as "kill_any".
const char* const kVoiceGroupModes[] = {"kill_any", "kill_oldest", "kill_newest", "kill_highest", "kill_lowest"};
constexpr int kVoiceGroupModeCount = 5;

// Limits in milliseconds. A length outside them is replaced by the default rather than moved to
// the nearer limit.
constexpr float kMinGrainLength = 0.3f;
constexpr float kMaxGrainLength = 100.0f;
constexpr float kDefaultGrainLength = 6.0f;

// The largest int16_t, the type maxNumVoices is narrowed to after reading.
constexpr int32_t kMaxVoiceLimit = 32767;

// Gives null both for a value outside the table and for a position without a word, so callers need
// one test. With a count of 6, the values 6 and -1 both give null.
const char* wordOf(int32_t value, const char* const* words, int count)
{
    return value >= 0 && value < count ? words[value] : nullptr;
}

// A level counts as full when it lies within 1e-9 of 1.0.
bool isFullLevel(float level)
{
    // Floats next to 1.0 lie about 6e-8 below and 1.2e-7 above it, so 1.0f itself is the one float
    // that passes. A NaN fails the comparison and is therefore written out.
    return std::fabs(static_cast<double>(level) - 1.0) < 1e-9;
}

} // namespace

// --- StartCriteria ---------------------------------------------------------------

bool writeStartCriteriaXml(const StartCriteria& c, File& file, int index, int depth)
{
    // Group::writeXml makes the same comparison to decide on the enclosing "GroupStart" element,
    // so the index appears together with it. Change both tests together.
    const bool indexed = saveFormatLevel.load() >= kSaveFormatLevel;
    const char* mode = wordOf(c.mode, kCriteriaModes, kCriteriaModeCount);
    // The version is printed as two hexadecimal halves, high byte before the dot and low byte
    // after it: 0x0123 would read "1.23".
    const uint16_t v = kPatchVersion070;
    if (!mode) {
        if (indexed)
            writeFormattedLine(file, depth, "<StartCriteria index=\"%d\" version=\"%x.%x\"/>", index, v >> 8, v & 0xFF);
        else
            writeVersionedTag(file, depth, "StartCriteria", v, true);
        return false;
    }
    if (indexed)
        writeFormattedLine(file, depth, "<StartCriteria index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    else
        writeVersionedTag(file, depth, "StartCriteria", v, false);
    const int d = depth + 1;
    writeTextValue(file, d, "mode", mode);
    // Just the fields the mode uses are written. The fields of other modes are lost on saving, and
    // a reader leaves them as they were in the record it fills.
    switch (c.mode) {
    case kStartOnKey:
        writeIntValue(file, d, "key_min", c.key_min);
        writeIntValue(file, d, "key_max", c.key_max);
        break;
    case kStartOnController:
        writeIntValue(file, d, "controller", c.controller);
        writeIntValue(file, d, "cc_min", c.cc_min);
        writeIntValue(file, d, "cc_max", c.cc_max);
        break;
    case kStartCycleRoundRobin:
        writeIntValue(file, d, "cycleClass", c.cycleClass);
        break;
    case kStartSliceTrigger:
        writeIntValue(file, d, "sliceZoneIdx", c.sliceZoneIdx);
        writeIntValue(file, d, "sliceZoneSliceIdx", c.sliceZoneSliceIdx);
        writeFlagValue(file, d, "sequencerOnly", c.sequencerOnly != 0);
        break;
    default:
        break;
    }
    if (const char* link = wordOf(c.nextCriteria, kCriteriaLinks, kCriteriaLinkCount))
        writeTextValue(file, d, "nextCriteria", link);
    writeCloseTag(file, depth, "StartCriteria");
    return true;
}

int readStartCriteriaXml(StartCriteria& c, const PatchValue* values, int count, uint16_t version)
{
    // Elements before 0.60 hold a single "key" in place of the pair key_min and key_max.
    const bool oneKey = version < kPatchVersion060;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        if (oneKey ? p.readInt("key", c.key_min) : (p.readInt("key_min", c.key_min) || p.readInt("key_max", c.key_max))) {
            ++recognised;
            continue;
        }
        // The chain stops at the first reader that accepts the pair, so a pair adds at most 1 to
        // the count.
        recognised += p.readWord("mode", c.mode, kCriteriaModes, kCriteriaModeCount)
            || p.readWord("nextCriteria", c.nextCriteria, kCriteriaLinks, kCriteriaLinkCount)
            || p.readInt("controller", c.controller) || p.readInt("cc_min", c.cc_min)
            || p.readInt("cc_max", c.cc_max) || p.readInt("cycleClass", c.cycleClass)
            || p.readIndexOrNone("sliceZoneIdx", c.sliceZoneIdx, kMaxZones)
            || p.readClampedInt("sliceZoneSliceIdx", c.sliceZoneSliceIdx, -1, INT32_MAX)
            || p.readFlag("sequencerOnly", c.sequencerOnly);
    }
    // The single key is a range of one: "key" 60 gives key_min 60 and key_max 60. This runs after
    // the loop because key_min is final only then.
    if (oneKey)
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
    if (!type) {
        writeVersionedTag(file, depth, "Grain", kPatchVersion070, true);
        return false;
    }
    writeVersionedTag(file, depth, "Grain", kPatchVersion070, false);
    const int d = depth + 1;
    writeTextValue(file, d, "type", type);
    writeFloatValue(file, d, "speed", g.speed);
    writeFlagValue(file, d, "retrigger", g.retrigger != 0);
    writeSyncedLength(file, d, "noteValue_speed", g.noteValue_speed);
    // Smooth is shared by two of the types; the others have fields of their own, and "streaming"
    // adds none to the common ones above.
    switch (g.type) {
    case kGrainToneMachine:
        writeFloatValue(file, d, "smooth", g.smooth);
        writeFloatValue(file, d, "formantShift", g.formantShift);
        writeFlagValue(file, d, "dcFilter", g.dcFilter != 0);
        break;
    case kGrainTimeMachine:
        writeFloatValue(file, d, "smooth", g.smooth);
        writeFloatValue(file, d, "grainLength", g.grainLength);
        writeFlagValue(file, d, "hiQuality", g.hiQuality != 0);
        break;
    case kGrainSliceMachine:
        writeFloatValue(file, d, "sliceAttack", g.sliceAttack);
        writeFloatValue(file, d, "sliceRelease", g.sliceRelease);
        writeFlagValue(file, d, "sliceAutoPlay", g.sliceAutoPlay != 0);
        break;
    case kGrainTimeMachine2:
        writeFlagValue(file, d, "transientCopy", g.transientCopy != 0);
        writeIntValue(file, d, "transientSize", g.transientSize);
        writeIntValue(file, d, "analysisGrainSize", g.analysisGrainSize);
        break;
    default:
        break;
    }
    writeCloseTag(file, depth, "Grain");
    return true;
}

// sampleRate serves to convert lengths from elements before 0.60. When it is zero, negative or not
// finite, the length is left unconverted and goes straight to the range check.
int readGrainXml(GrainSettings& g, const PatchValue* values, int count, uint16_t version, float sampleRate)
{
    // referenceMs is set aside before the reset and put back after the loop, so reading an element
    // leaves it as the caller set it.
    const float reference = g.noteValue_speed.referenceMs;
    g.noteValue_speed.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readWord("type", g.type, kGrainTypes, kGrainTypeCount) || p.readFloat("speed", g.speed)
            || p.readFloat("smooth", g.smooth) || p.readFloat("formantShift", g.formantShift)
            || p.readFloat("grainLength", g.grainLength) || p.readFloat("sliceAttack", g.sliceAttack)
            || p.readFloat("sliceRelease", g.sliceRelease) || p.readFlag("retrigger", g.retrigger)
            || p.readFlag("dcFilter", g.dcFilter) || p.readFlag("hiQuality", g.hiQuality)
            || p.readFlag("sliceAutoPlay", g.sliceAutoPlay) || p.readFlag("transientCopy", g.transientCopy)
            || p.readClampedInt("transientSize", g.transientSize, 0, INT32_MAX)
            || p.readClampedInt("analysisGrainSize", g.analysisGrainSize, 0, INT32_MAX)
            || p.readLength("noteValue_speed", g.noteValue_speed);
    }
    // Older elements held the length in frames.
    if (version < kPatchVersion060 && sampleRate > 0.0f && std::isfinite(sampleRate))
        g.grainLength = static_cast<float>(static_cast<double>(g.grainLength) * 1000.0 / sampleRate);
    // For an old element at 44100 Hz, 441 frames become 10 ms and pass, while 22050 frames become
    // 500 ms and fall back to 6. The test is written as a negated range so that a NaN, which fails
    // both comparisons, also gets the default.
    if (!(g.grainLength >= kMinGrainLength && g.grainLength <= kMaxGrainLength))
        g.grainLength = kDefaultGrainLength;
    g.noteValue_speed.referenceMs = reference;
    return recognised;
}

// --- offsets and send levels ---------------------------------------------------------

bool writePlayPosOffsetXml(const PlayPosOffset& o, File& file, int depth)
{
    // An offset below 1e-9 counts as none; snapToZero alone is enough to have the element written
    // in full.
    if (o.offset < 1e-9f && !o.snapToZero) {
        writeVersionedTag(file, depth, "PlayPosOffset", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "PlayPosOffset", kPatchVersion050, false);
    writeFloatValue(file, depth + 1, "offset", o.offset);
    writeFlagValue(file, depth + 1, "snapToZero", o.snapToZero != 0);
    writeSyncedLength(file, depth + 1, "noteValue_offset", o.noteValue_offset);
    writeCloseTag(file, depth, "PlayPosOffset");
    return true;
}

int readPlayPosOffsetXml(PlayPosOffset& o, const PatchValue* values, int count, uint16_t)
{
    // A synced length missing from the element must not survive from the record's earlier use,
    // whereas offset and snapToZero do keep their values.
    o.noteValue_offset.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readFloat("offset", o.offset) || p.readFlag("snapToZero", o.snapToZero)
            || p.readLength("noteValue_offset", o.noteValue_offset);
    }
    return recognised;
}

bool writeLoopOffsetXml(const LoopOffset& o, File& file, int depth)
{
    // Either offset or the flag is enough for the full element, which then holds both offsets,
    // even one that is zero.
    if (o.offsetLoopStart < 1e-9f && o.offsetLoopLength < 1e-9f && !o.snapToZero) {
        writeVersionedTag(file, depth, "LoopOffset", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "LoopOffset", kPatchVersion050, false);
    writeFloatValue(file, depth + 1, "offsetLoopStart", o.offsetLoopStart);
    writeFloatValue(file, depth + 1, "offsetLoopLength", o.offsetLoopLength);
    writeFlagValue(file, depth + 1, "snapToZero", o.snapToZero != 0);
    writeSyncedLength(file, depth + 1, "noteValue_offsetLoopStart", o.noteValue_offsetLoopStart);
    writeSyncedLength(file, depth + 1, "noteValue_offsetLoopLength", o.noteValue_offsetLoopLength);
    writeCloseTag(file, depth, "LoopOffset");
    return true;
}

int readLoopOffsetXml(LoopOffset& o, const PatchValue* values, int count, uint16_t)
{
    o.noteValue_offsetLoopStart.reset();
    o.noteValue_offsetLoopLength.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += p.readFloat("offsetLoopStart", o.offsetLoopStart)
            || p.readFloat("offsetLoopLength", o.offsetLoopLength) || p.readFlag("snapToZero", o.snapToZero)
            || p.readLength("noteValue_offsetLoopStart", o.noteValue_offsetLoopStart)
            || p.readLength("noteValue_offsetLoopLength", o.noteValue_offsetLoopLength);
    }
    return recognised;
}

namespace {

// Positions match SendLevels::levels, so a new effect needs its name at the same position as its
// level.
const char* const kSendLevelNames[kNumSendEffects] = {"delay", "chorus", "flanger", "phaser", "reverb"};

} // namespace

bool writeSendLevelsXml(const SendLevels& s, File& file, int depth)
{
    bool allFull = true;
    for (float level : s.levels)
        allFull = allFull && isFullLevel(level);
    if (allFull) {
        writeVersionedTag(file, depth, "SendLevels", kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, "SendLevels", kPatchVersion050, false);
    for (int k = 0; k < kNumSendEffects; ++k) {
        // Full levels are left out: 1, 0.5, 1, 1, 1 gives a single "chorus" value of 0.5. The
        // reader does not fill in what is missing, so the record it is given must already hold
        // full levels for these to come back.
        if (!isFullLevel(s.levels[k]))
            writeFloatValue(file, depth + 1, kSendLevelNames[k], s.levels[k]);
    }
    writeCloseTag(file, depth, "SendLevels");
    return true;
}

int readSendLevelsXml(SendLevels& s, const PatchValue* values, int count, uint16_t)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        for (int k = 0; k < kNumSendEffects; ++k) {
            if (p.readFloat(kSendLevelNames[k], s.levels[k])) {
                ++recognised;
                // A pair names one effect, so the search ends at the match and the pair is counted
                // once.
                break;
            }
        }
    }
    return recognised;
}

// --- VoiceGroup -------------------------------------------------------------------------

bool writeVoiceGroupXml(const VoiceGroup& g, File& file, int index, int depth)
{
    const uint16_t v = kPatchVersion060;
    writeFormattedLine(file, depth, "<VoiceGroup index=\"%d\" version=\"%x.%x\">", index, v >> 8, v & 0xFF);
    const int d = depth + 1;
    // The name is free text and goes through the escaping writer; the mode comes from the fixed
    // table and needs none.
    if (!g.name.isEmpty())
        writeEscapedValue(file, d, "name", g.name.c_str());
    if (const char* mode = wordOf(g.mode, kVoiceGroupModes, kVoiceGroupModeCount))
        writeTextValue(file, d, "mode", mode);
    writeFlagValue(file, d, "preferReleased", g.preferReleased != 0);
    writeIntValue(file, d, "maxNumVoices", g.maxNumVoices);
    writeIntValue(file, d, "msFadeTime", g.msFadeTime);
    writeIntValue(file, d, "exclusionGroup", g.exclusionGroup);
    writeCloseTag(file, depth, "VoiceGroup");
    return true;
}

int readVoiceGroupXml(VoiceGroup& g, const PatchValue* values, int count, uint16_t version)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // A "name" without a value counts as recognised but leaves the old name in place.
        if (p.is("name")) {
            if (p.hasValue())
                g.name = String(p.text());
            ++recognised;
            continue;
        }
        // Read into a wider local and clamped before narrowing, so 40000 becomes 32767 instead of
        // wrapping to a negative int16_t.
        int32_t voices = g.maxNumVoices;
        if (p.readClampedInt("maxNumVoices", voices, 0, kMaxVoiceLimit)) {
            g.maxNumVoices = static_cast<int16_t>(voices);
            ++recognised;
            continue;
        }
        // Stays -1 if the pair is accepted without yielding a mode; the group's mode is then kept.
        // The signed local is needed for this, as g.mode is unsigned.
        int32_t mode = -1;
        if (p.readWord("mode", mode, kVoiceGroupModes, kVoiceGroupModeCount)) {
            // Before 0.60 "kill_any" meant the oldest voice.
            if (mode == kKillAny && version < kPatchVersion060)
                mode = kKillOldest;
            if (mode >= 0)
                g.mode = static_cast<uint16_t>(mode);
            ++recognised;
            continue;
        }
        recognised += p.readFlag("preferReleased", g.preferReleased)
            || p.readClampedInt("msFadeTime", g.msFadeTime, 0, INT32_MAX)
            || p.readInt("exclusionGroup", g.exclusionGroup);
    }
    return recognised;
}
