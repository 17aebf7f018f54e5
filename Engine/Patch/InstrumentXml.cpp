/*
 * Writes an instrument or a whole bank as patch XML and reads the instrument's own values back
 * from name and value pairs. Writing goes from the outside in: the bank emits its occupied slots,
 * each slot emits parameters, automation, voice groups, effects, groups and zones, and both levels
 * clear their dirty flag last. Reading works on one element at a time, and the readers return how
 * many pairs they recognised. Effects found inside a group are passed on to the group or, for
 * older patch versions, to the instrument. The word tables and name prefixes serve both
 * directions, so a change to one affects saving and loading alike.
 */
#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"

#include "Engine/Patch/EffectXml.h"
#include "Engine/Patch/GroupSettingsXml.h"
#include "Engine/Patch/PatchText.h"
#include "gp/CLocale.h"
#include "gp/File.h"

#include <cstring>

// The "QwSS_Program" and "QwSS_Bank" elements.

namespace {

// The position of a word is the stored mode value: "note_on_off" stands for 2. Inserting or
// reordering words changes the meaning of the mode in memory, and the count beside the table has
// to follow its length.
const char* const kQuantizeModes[] = {"off", "note_on", "note_on_off"};
constexpr int kQuantizeModeCount = 3;
const char* const kMuteModes[] = {"none", "mute", "solo", "solo_above_mute", "mute_above_mute"};
constexpr int kMuteModeCount = 5;

// What follows the prefix in the name is data: the label's slot number here, the user's own key
// for the two below.
constexpr const char* kKnobLabelPrefix = "kPlayerKnobLabel_";
constexpr const char* kUserFloatPrefix = "userDataFloat_";
constexpr const char* kUserStringPrefix = "userDataString_";

// Voice groups 1..63 in this state are not written.
bool isIdleVoiceGroup(const VoiceGroup& g)
{
    // A default-constructed group is the yardstick, so changing a default in VoiceGroup also
    // changes which groups are left out of the file.
    const VoiceGroup idle;
    return g.name.isEmpty() && g.mode == idle.mode && g.maxNumVoices == idle.maxNumVoices
        && g.preferReleased == idle.preferReleased && g.msFadeTime == idle.msFadeTime
        && g.exclusionGroup == idle.exclusionGroup;
}

// Writes the mode as its word. A value outside the table produces no line at all, for example a
// muteMode of 5 with five words, and a later read then finds no such pair and leaves the field
// alone.
void writeWord(File& file, int depth, const char* name, int value, const char* const* words, int count)
{
    if (value >= 0 && value < count)
        writeTextValue(file, depth, name, words[value]);
}

// Lets the reader fill the live settings and afterwards puts back the chain position and bypass
// that the caller wants to keep. The reader needs no knowledge of the keep flags this way, and the
// returned count still includes pairs whose values were put back.
template <class Settings, class Reader>
int readKeeping(Settings& settings, bool keepOrder, bool keepBypass, Reader read)
{
    // The copy has to be taken before the read, since the reader works on the same object.
    const Settings before = settings;
    const int recognised = read(settings);
    if (keepOrder)
        settings.executionOrder = before.executionOrder;
    if (keepBypass)
        settings.bypass = before.bypass;
    return recognised;
}

// Sends have a bypass but no place in a chain.
template <class Settings, class Reader>
int readSendKeeping(Settings& settings, bool keepBypass, Reader read)
{
    // Just the bypass is saved, because these settings have no executionOrder to put back.
    const uint8_t bypass = settings.bypass;
    const int recognised = read(settings);
    if (keepBypass)
        settings.bypass = bypass;
    return recognised;
}

} // namespace

// Writes the complete QwSS_Program element. Besides writing it changes the instrument: the tempo
// passed in becomes its songTempo and the dirty flag is cleared.
bool Instrument::writeXml(File& file, int index, int depth, int pathMode, const LocationPath& baseDirectory,
                          float tempo)
{
    // Stored before anything is written, because the songTempo line further down takes its value
    // from the member.
    songTempo = tempo;
    const uint16_t v = kPatchVersion050;
    // The version is split into high and low byte and both are printed in hexadecimal, so 0x0050
    // would appear as 0.50.
    writeFormattedLine(file, depth, "<QwSS_Program index=\"%d\" name=\"%s\" version=\"%x.%x\">", index,
                       escapedPatchText(name.c_str()).c_str(), v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    writeIntValue(file, d + 1, "midiChannel", midiChannel);
    writeIntValue(file, d + 1, "output", output);
    writeIntValue(file, d + 1, "transpose", transpose);
    writeFloatValue(file, d + 1, "masterVolume", masterVolume);
    writeFloatValue(file, d + 1, "masterPan", masterPan);
    writeFloatValue(file, d + 1, "masterTune", masterTune);
    writeIntValue(file, d + 1, "lowVelocity", lowVelocity);
    writeIntValue(file, d + 1, "highVelocity", highVelocity);
    writeIntValue(file, d + 1, "lowKey", lowKey);
    writeIntValue(file, d + 1, "highKey", highKey);
    writeIntValue(file, d + 1, "activeGroupIdx", activeGroupIdx);
    // Labels and user data are escaped like every other user text, so that a
    // quote in them cannot end the value.
    for (int i = 0; i < knobLabels.count(); ++i)
        writeFormattedLine(file, d + 1, "<V name=\"%s%d\" value=\"%s\"/>", kKnobLabelPrefix, i,
                           escapedPatchText(knobLabels.at(i)->c_str()).c_str());
    for (int i = 0; i < userData.count(); ++i) {
        const UserDataEntry* e = userData.at(i);
        // The key becomes part of the name attribute, so it needs the same escaping as the text
        // value.
        const String key = escapedPatchText(e->key.c_str());
        // Float and text entries get different prefixes, and the prefix is what tells the reader
        // which setter to use. The format asks for up to 23 significant digits, more than a float
        // needs to come back unchanged.
        if (e->isFloat())
            writeFormattedLine(file, d + 1, "<V name=\"%s%s\" value=\"%.23g\"/>", kUserFloatPrefix, key.c_str(),
                               static_cast<double>(e->value));
        else
            writeFormattedLine(file, d + 1, "<V name=\"%s%s\" value=\"%s\"/>", kUserStringPrefix, key.c_str(),
                               escapedPatchText(e->text.c_str()).c_str());
    }
    writeWord(file, d, "inputQuantizeMode", inputQuantizeMode, kQuantizeModes, kQuantizeModeCount);
    writeFloatValue(file, d, "inputQuantizeNoteValue", inputQuantizeNoteValue);
    writeWord(file, d, "muteMode", muteMode, kMuteModes, kMuteModeCount);
    writeFloatValue(file, d, "songTempo", songTempo);
    writeTag(file, d, "</Parameters>");

    automation.writeXml(file, d);

    writeTag(file, d, "<Polyphony>");
    // Group 0 is written even in its default state. The others keep their own number when idle
    // ones are skipped, so with groups 0 and 7 in use the file holds indices 0 and 7.
    for (int i = 0; i < kNumVoiceGroups; ++i) {
        if (i == 0 || !isIdleVoiceGroup(voiceGroups[i]))
            writeVoiceGroupXml(voiceGroups[i], file, i, d + 1);
    }
    writeTag(file, d, "</Polyphony>");

    // The effects are written in this fixed order, which is independent of their executionOrder in
    // the chain.
    writeDelayXml(delay, file, d);
    writeChorusXml(chorus, file, d);
    writeFlangerXml(flanger, file, d);
    writePhaserXml(phaser, file, d);
    writeReverbXml(reverb, file, d);
    writeCompressorXml(compressor, file, d);
    writeInverterXml(inverter, file, d);
    writeLoFiXml(lofi, file, d);
    writeShaperXml(shaper, file, d);
    writeStereoXml(stereo, file, d);
    writeFilterEffectXml(filterFx, file, d);
    writeDistortionXml(distortion, file, d);

    writeTag(file, d, "<Groups>");
    // Groups and zones are numbered by their place in the arrays. Zones also receive the path mode
    // and base directory, which the groups do not take.
    for (int g = 0; g < numGroups; ++g)
        groups[g]->writeXml(file, g, d + 1);
    writeTag(file, d, "</Groups>");
    writeTag(file, d, "<Zones>");
    for (int z = 0; z < numZones; ++z)
        zones[z]->writeXml(file, z, d + 1, pathMode, baseDirectory);
    writeTag(file, d, "</Zones>");
    writeCloseTag(file, depth, "QwSS_Program");
    // Cleared after the last tag, once the whole element has been handed to the file.
    dirty = 0;
    return true;
}

// Applies the pairs of the Parameters element and returns how many were recognised. Knob labels
// and user data are replaced as a whole, while the other fields keep their current value when the
// element does not name them.
int Instrument::readParameterXml(const PatchValue* values, int count)
{
    clearKnobLabels();
    clearUserData();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        const char* pairName = p.name();
        // The three prefixed families come first, since their names have a variable tail and
        // cannot be compared as whole words. Each branch ends in continue, so a matched prefix
        // never falls through to the plain names.
        if (hasPrefixIgnoringCase(pairName, kKnobLabelPrefix)) {
            // The slot number is the tail of the name: "kPlayerKnobLabel_3" sets label 3. A number
            // that set() turns down is skipped and not counted.
            const int n = parseInt(pairName + std::strlen(kKnobLabelPrefix));
            if (knobLabels.set(n, String(p.text())))
                ++recognised;
            continue;
        }
        if (hasPrefixIgnoringCase(pairName, kUserFloatPrefix)) {
            float value = 0.0f;
            // Text that does not read as a float creates no entry and is not counted.
            if (p.floatValue(value)) {
                setUserDataFloat(pairName + std::strlen(kUserFloatPrefix), value);
                ++recognised;
            }
            continue;
        }
        if (hasPrefixIgnoringCase(pairName, kUserStringPrefix)) {
            setUserDataString(pairName + std::strlen(kUserStringPrefix), p.text());
            ++recognised;
            continue;
        }
        if (p.is("activeGroupIdx")) {
            // An index outside 0 to kMaxGroups - 1, or a missing value, leaves the field as it
            // was, yet the pair still counts as recognised. The limit is the capacity and not
            // numGroups, as the Parameters element stands before the Groups element in the file.
            const int32_t g = p.intValue();
            if (p.hasValue() && g >= 0 && g < kMaxGroups)
                activeGroupIdx = g;
            ++recognised;
            continue;
        }
        // readWord fills an int32_t and muteMode is narrower, so the value takes a detour through
        // a local that starts with the current mode.
        int32_t mute = muteMode;
        if (p.readWord("muteMode", mute, kMuteModes, kMuteModeCount)) {
            muteMode = static_cast<int16_t>(mute);
            ++recognised;
            continue;
        }
        // The first reader that accepts the name ends the chain, so a pair adds 1 or 0 to the
        // count and sets at most one field.
        recognised += p.readFloat("songTempo", songTempo) || p.readFloat("masterVolume", masterVolume)
            || p.readFloat("masterPan", masterPan) || p.readFloat("masterTune", masterTune)
            || p.readFloat("inputQuantizeNoteValue", inputQuantizeNoteValue)
            || p.readSignedByte("midiChannel", midiChannel) || p.readSignedByte("output", output)
            || p.readSignedByte("transpose", transpose) || p.readByte("lowVelocity", lowVelocity)
            || p.readByte("highVelocity", highVelocity) || p.readByte("lowKey", lowKey)
            || p.readByte("highKey", highKey)
            || p.readWord("inputQuantizeMode", inputQuantizeMode, kQuantizeModes, kQuantizeModeCount);
    }
    return recognised;
}

// Routes an effect element to the matching settings of the instrument. With keep set, the
// element's values are loaded but the bypass and, for inserts, the chain position stay as they
// are. Kinds without a case return 0.
int Instrument::readElementXml(const PatchValue* values, int count, int kind, uint16_t version, uint16_t filterVersion,
                               bool keep)
{
    switch (kind) {
    case kPatchCompressor:
        // Inserts have a place in the chain, so keep covers both the order and the bypass.
        return readKeeping(compressor, keep, keep,
                           [&](CompressorSettings& s) { return readCompressorXml(s, values, count, version); });
    case kPatchInverter:
        return readKeeping(inverter, keep, keep,
                           [&](InverterSettings& s) { return readInverterXml(s, values, count, version); });
    case kPatchLoFi:
        return readKeeping(lofi, keep, keep, [&](LofiSettings& s) { return readLoFiXml(s, values, count, version); });
    case kPatchShaper:
        return readKeeping(shaper, keep, keep,
                           [&](ShaperSettings& s) { return readShaperXml(s, values, count, version); });
    case kPatchStereo:
        return readKeeping(stereo, keep, keep,
                           [&](StereoSettings& s) { return readStereoXml(s, values, count, version); });
    case kPatchDistortion:
        return readKeeping(distortion, keep, keep,
                           [&](DistortionSettings& s) { return readDistortionXml(s, values, count, version); });
    case kPatchFilterEffect:
        return readKeeping(filterFx, keep, keep, [&](FilterEffectSettings& s) {
            return readFilterEffectXml(s, values, count, version, filterVersion);
        });
    case kPatchFilter:
        // The filter belongs to the filter effect and is read when that effect is in the chain, so
        // the effect's element has to be read before its filter. With keep set the effect retains
        // its old order, and an instrument whose filter effect is out of the chain then skips the
        // filter as well.
        if (filterFx.executionOrder <= 0)
            return 0;
        return readFilterXml(filterFx.filter, values, count, version, false);
    case kPatchDelay:
        // From here on the kinds are sends, where keep covers the bypass alone.
        return readSendKeeping(delay, keep, [&](DelaySettings& s) { return readDelayXml(s, values, count, version); });
    case kPatchChorus:
        return readSendKeeping(chorus, keep,
                               [&](ChorusSettings& s) { return readChorusXml(s, values, count, version); });
    case kPatchFlanger:
        return readSendKeeping(flanger, keep,
                               [&](FlangerSettings& s) { return readFlangerXml(s, values, count, version); });
    case kPatchPhaser:
        return readSendKeeping(phaser, keep,
                               [&](PhaserSettings& s) { return readPhaserXml(s, values, count, version); });
    case kPatchReverb:
        return readSendKeeping(reverb, keep,
                               [&](ReverbSettings& s) { return readReverbXml(s, values, count, version); });
    default:
        return 0;
    }
}

// Reads an element found inside a group. Inserts from patches up to version 0.50 go to the
// instrument's own effects, and everything else goes to the group.
int Instrument::readGroupElementXml(int groupIndex, const PatchValue* values, int count, int kind, uint16_t version,
                                    int index, bool keepModuleState)
{
    Group* g = group(groupIndex);
    // The group has to exist even when the element would end up in the instrument.
    if (!g)
        return 0;
    // This is a range test on the enum, so any kind placed between the compressor and the
    // distortion is treated as an insert.
    const bool insert = kind >= kPatchCompressor && kind <= kPatchDistortion;
    // With several groups in such a patch, their inserts land in the same instrument settings, and
    // values read later overwrite earlier ones.
    if (insert && version <= kPatchVersion050)
        return readElementXml(values, count, kind, version, 0, keepModuleState);
    return g->readSubElementXml(values, count, kind, version, index, keepModuleState);
}

// An index outside the voice group array reads nothing and returns 0.
int Instrument::readVoiceGroupXml(int index, const PatchValue* values, int count, uint16_t version)
{
    if (index < 0 || index >= kNumVoiceGroups)
        return 0;
    // The leading :: is required, because the member of the same name hides the free function that
    // does the reading.
    return ::readVoiceGroupXml(voiceGroups[index], values, count, version);
}

// Writes the bank element with its output counts and the occupied slots. The one tempo passed in
// is handed to each instrument and replaces its songTempo.
bool Multi::writeXml(File& file, int depth, int pathMode, const LocationPath& baseDirectory, float songTempo)
{
    // The bank carries its own version, separate from the one each QwSS_Program inside it states.
    const uint16_t v = kPatchVersion060;
    writeFormattedLine(file, depth, "<QwSS_Bank name=\"%s\" version=\"%x.%x\">", escapedPatchText(name.c_str()).c_str(),
                       v >> 8, v & 0xFF);
    writeTag(file, depth + 1, "<Parameters>");
    writeIntValue(file, depth + 2, "numOutStereo", numOutStereo);
    writeIntValue(file, depth + 2, "numOutMono", numOutMono);
    writeTag(file, depth + 1, "</Parameters>");
    // Empty slots are left out and the rest keep their number: with slots 0 and 3 filled, the
    // programs are written with index 0 and 3.
    for (int slot = 0; slot < kNumSlots; ++slot) {
        if (instruments[slot])
            instruments[slot]->writeXml(file, slot, depth + 1, pathMode, baseDirectory, songTempo);
    }
    writeCloseTag(file, depth, "QwSS_Bank");
    dirty = 0;
    return true;
}
