/*
 * Writes an instrument, or a whole multi with its instruments, as nested patch elements, and reads
 * the separate elements back. Writing goes from the multi through its occupied slots to each
 * instrument, which in turn writes its own settings, groups and zones. Both writers change what
 * they save: the song tempo is stored in the instrument, and the dirty marks are cleared at the
 * end. Reading is driven by the caller, one element at a time, with the element kind and version
 * deciding which record receives the pairs. Inserts found under a group in old patches go to the
 * instrument instead.
 */
#include "Engine/Patch/Xml/InstrumentXml.h"

#include "Engine/Model/Instrument.h"
#include "Engine/Model/Multi.h"
#include "Engine/Patch/Xml/AutomationXml.h"
#include "Engine/Patch/Xml/EffectXml.h"
#include "Engine/Patch/Xml/GroupSettingsXml.h"
#include "Engine/Patch/Xml/GroupXml.h"
#include "Engine/Patch/PatchFields.h"
#include "Engine/Patch/Xml/ZoneXml.h"
#include "gp/CLocale.h"
#include "gp/File.h"

#include <cstring>

// The "QwSS_Program" and "QwSS_Bank" elements.

namespace {

// The position of a word is the number it stands for, so "note_on" is 1. Reordering the words, or
// inserting one before the end, would change the meaning of stored modes.
const char* const kQuantizeModes[] = {"off", "note_on", "note_on_off"};
const char* const kMuteModes[] = {"none", "mute", "solo", "solo_above_mute", "mute_above_mute"};

using InstrumentField = PatchField<Instrument>;

// The values before the knob labels and user data ...
const InstrumentField kInstrumentFields[] = {
    InstrumentField::plain("midiChannel", &Instrument::midiChannel),
    InstrumentField::plain("output", &Instrument::output),
    InstrumentField::plain("transpose", &Instrument::transpose),
    InstrumentField::plain("masterVolume", &Instrument::masterVolume),
    InstrumentField::plain("masterPan", &Instrument::masterPan),
    InstrumentField::plain("masterTune", &Instrument::masterTune),
    InstrumentField::plain("lowVelocity", &Instrument::lowVelocity),
    InstrumentField::plain("highVelocity", &Instrument::highVelocity),
    InstrumentField::plain("lowKey", &Instrument::lowKey),
    InstrumentField::plain("highKey", &Instrument::highKey),
    InstrumentField::bounded("activeGroupIdx", &Instrument::activeGroupIdx, 0, kMaxGroups - 1),
};

// ... and after them, one level less indented.
const InstrumentField kInstrumentTail[] = {
    InstrumentField::word("inputQuantizeMode", &Instrument::inputQuantizeMode, kQuantizeModes),
    InstrumentField::plain("inputQuantizeNoteValue", &Instrument::inputQuantizeNoteValue),
    InstrumentField::word("muteMode", &Instrument::muteMode, kMuteModes),
    InstrumentField::plain("songTempo", &Instrument::songTempo),
};

using MultiField = PatchField<Multi>;
const MultiField kMultiFields[] = {
    MultiField::plain("numOutStereo", &Multi::numOutStereo),
    MultiField::plain("numOutMono", &Multi::numOutMono),
};

// The writer puts an index or key directly behind these prefixes, and readParameterXml cuts the
// prefix off by its length, so "kPlayerKnobLabel_3" yields label 3.
constexpr const char* kKnobLabelPrefix = "kPlayerKnobLabel_";
constexpr const char* kUserFloatPrefix = "userDataFloat_";
constexpr const char* kUserStringPrefix = "userDataString_";

// Voice groups 1..63 in this state are not written.
bool isIdleVoiceGroup(const VoiceGroup& g)
{
    // Comparing with a freshly constructed VoiceGroup keeps this test in step with the type's
    // defaults. A new field that gets saved must be added to the comparison, or a group that
    // differs only there would be skipped on save.
    const VoiceGroup idle;
    return g.name.isEmpty() && g.mode == idle.mode && g.maxNumVoices == idle.maxNumVoices
        && g.preferReleased == idle.preferReleased && g.msFadeTime == idle.msFadeTime
        && g.exclusionGroup == idle.exclusionGroup;
}

// Reads on the live record, then puts back the chain place, the bypass or both from a copy taken
// beforehand. The other settings take whatever the reader stored, and the count is passed on
// unchanged.
template <class Settings, class Reader>
int readKeeping(Settings& settings, bool keepOrder, bool keepBypass, Reader read)
{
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
    const uint8_t bypass = settings.bypass;
    const int recognised = read(settings);
    if (keepBypass)
        settings.bypass = bypass;
    return recognised;
}

} // namespace

bool writeXml(Instrument& instrument, File& file, int index, int depth, int pathMode,
              const LocationPath& baseDirectory, float tempo)
{
    // The tempo has to be stored before the tail fields are written further down, since songTempo
    // is saved from the instrument and not from the argument.
    instrument.songTempo = tempo;
    // The program element carries 0.50 while the groups inside it and the bank around it carry
    // 0.60, so one file holds elements of different versions.
    const uint16_t v = kPatchVersion050;
    writeFormattedLine(file, depth, "<QwSS_Program index=\"%d\" name=\"%s\" version=\"%x.%x\">", index,
                       escapedPatchText(instrument.name.c_str()).c_str(), v >> 8, v & 0xFF);
    const int d = depth + 1;
    writeTag(file, d, "<Parameters>");
    writePatchFields<Instrument>(file, d + 1, instrument, kInstrumentFields);
    // Labels and user data are escaped like every other user text, so that a
    // quote in them cannot end the value.
    for (int i = 0; i < instrument.knobLabels.count(); ++i)
        writeFormattedLine(file, d + 1, "<V name=\"%s%d\" value=\"%s\"/>", kKnobLabelPrefix, i,
                           escapedPatchText(instrument.knobLabels.at(i)->c_str()).c_str());
    for (int i = 0; i < instrument.userData.count(); ++i) {
        const UserDataEntry* e = instrument.userData.at(i);
        const String key = escapedPatchText(e->key.c_str());
        // The type is kept in the prefix, which lets the reader choose the right setter. 23
        // significant digits are more than a float needs to read back to the same value: 0.1f is
        // written as 0.10000000149011611938477.
        if (e->isFloat())
            writeFormattedLine(file, d + 1, "<V name=\"%s%s\" value=\"%.23g\"/>", kUserFloatPrefix, key.c_str(),
                               static_cast<double>(e->value));
        else
            writeFormattedLine(file, d + 1, "<V name=\"%s%s\" value=\"%s\"/>", kUserStringPrefix, key.c_str(),
                               escapedPatchText(e->text.c_str()).c_str());
    }
    writePatchFields<Instrument>(file, d, instrument, kInstrumentTail);
    writeTag(file, d, "</Parameters>");

    writeXml(instrument.automation, file, d);

    writeTag(file, d, "<Polyphony>");
    for (int i = 0; i < kNumVoiceGroups; ++i) {
        // Group 0 is written even when idle, so Polyphony has at least one entry. Skipped groups
        // leave gaps in the index: if only 5 is in use, 0 and 5 are written. No element means no
        // read for that slot, so a loaded instrument gets the idle state back only if its slots
        // start out idle.
        if (i == 0 || !isIdleVoiceGroup(instrument.voiceGroups[i]))
            writeVoiceGroupXml(instrument.voiceGroups[i], file, i, d + 1);
    }
    writeTag(file, d, "</Polyphony>");

    writeDelayXml(instrument.delay, file, d);
    writeChorusXml(instrument.chorus, file, d);
    writeFlangerXml(instrument.flanger, file, d);
    writePhaserXml(instrument.phaser, file, d);
    writeReverbXml(instrument.reverb, file, d);
    writeSharedInsertsXml(instrument, file, d);
    writeFilterEffectXml(instrument.filterFx, file, d);
    writeDistortionXml(instrument.distortion, file, d);

    writeTag(file, d, "<Groups>");
    // Every entry below numGroups must point to a group, as it is dereferenced without a test; the
    // same goes for the zones below numZones.
    for (int g = 0; g < instrument.numGroups; ++g)
        writeXml(*instrument.groups[g], file, g, d + 1);
    writeTag(file, d, "</Groups>");
    writeTag(file, d, "<Zones>");
    for (int z = 0; z < instrument.numZones; ++z)
        writeXml(*instrument.zones[z], file, z, d + 1, pathMode, baseDirectory);
    writeTag(file, d, "</Zones>");
    writeCloseTag(file, depth, "QwSS_Program");
    // Cleared only after the closing tag, so the instrument stays marked as changed while it is
    // being written.
    instrument.dirty = 0;
    return true;
}

int readParameterXml(Instrument& instrument, const PatchValue* values, int count)
{
    // Labels and user data are cleared first because a patch names only the entries it has, and
    // old ones would otherwise remain. All pairs must therefore come in one call, as a second call
    // would drop the labels of the first. The plain fields are not reset and keep their value when
    // no pair names them.
    instrument.clearKnobLabels();
    instrument.clearUserData();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        const char* pairName = p.name();
        if (hasPrefixIgnoringCase(pairName, kKnobLabelPrefix)) {
            const int n = parseInt(pairName + std::strlen(kKnobLabelPrefix));
            // A label whose number is not accepted is not counted, but the pair is still finished
            // here and is not tried against the field tables.
            if (instrument.knobLabels.set(n, String(p.text())))
                ++recognised;
            continue;
        }
        if (hasPrefixIgnoringCase(pairName, kUserFloatPrefix)) {
            float value = 0.0f;
            // A value that does not parse as a number creates no entry and is not counted.
            if (p.floatValue(value)) {
                instrument.setUserDataFloat(pairName + std::strlen(kUserFloatPrefix), value);
                ++recognised;
            }
            continue;
        }
        if (hasPrefixIgnoringCase(pairName, kUserStringPrefix)) {
            instrument.setUserDataString(pairName + std::strlen(kUserStringPrefix), p.text());
            ++recognised;
            continue;
        }
        // The tail table is tried only when the first table did not take the pair. The result of
        // || adds 0 or 1, so a pair counts at most once.
        recognised += readPatchField<Instrument>(p, instrument, kInstrumentFields)
            || readPatchField<Instrument>(p, instrument, kInstrumentTail);
    }
    return recognised;
}

// With keep set, the inserts and the filter effect retain their chain place and bypass, and the
// sends their bypass; the plain filter ignores the flag. A kind without a case reads nothing and
// returns 0.
int readElementXml(Instrument& instrument, const PatchValue* values, int count, int kind, uint16_t version,
                   uint16_t filterVersion, bool keep)
{
    switch (kind) {
    case kPatchCompressor:
        return readKeeping(instrument.compressor, keep, keep,
                           [&](CompressorSettings& s) { return readCompressorXml(s, values, count, version); });
    case kPatchInverter:
        return readKeeping(instrument.inverter, keep, keep,
                           [&](InverterSettings& s) { return readInverterXml(s, values, count, version); });
    case kPatchLoFi:
        return readKeeping(instrument.lofi, keep, keep, [&](LofiSettings& s) { return readLoFiXml(s, values, count, version); });
    case kPatchShaper:
        return readKeeping(instrument.shaper, keep, keep,
                           [&](ShaperSettings& s) { return readShaperXml(s, values, count, version); });
    case kPatchStereo:
        return readKeeping(instrument.stereo, keep, keep,
                           [&](StereoSettings& s) { return readStereoXml(s, values, count, version); });
    case kPatchDistortion:
        return readKeeping(instrument.distortion, keep, keep,
                           [&](DistortionSettings& s) { return readDistortionXml(s, values, count, version); });
    case kPatchFilterEffect:
        return readKeeping(instrument.filterFx, keep, keep, [&](FilterEffectSettings& s) {
            return readFilterEffectXml(s, values, count, version, filterVersion);
        });
    case kPatchFilter:
        // The inner filter is read only while the filter effect has a place in the chain, above 0.
        // The filter effect's own element must therefore be read before its filter, or the pairs
        // are dropped.
        if (instrument.filterFx.executionOrder <= 0)
            return 0;
        return readFilterXml(instrument.filterFx.filter, values, count, version, false);
    case kPatchDelay:
        return readSendKeeping(instrument.delay, keep, [&](DelaySettings& s) { return readDelayXml(s, values, count, version); });
    case kPatchChorus:
        return readSendKeeping(instrument.chorus, keep,
                               [&](ChorusSettings& s) { return readChorusXml(s, values, count, version); });
    case kPatchFlanger:
        return readSendKeeping(instrument.flanger, keep,
                               [&](FlangerSettings& s) { return readFlangerXml(s, values, count, version); });
    case kPatchPhaser:
        return readSendKeeping(instrument.phaser, keep,
                               [&](PhaserSettings& s) { return readPhaserXml(s, values, count, version); });
    case kPatchReverb:
        return readSendKeeping(instrument.reverb, keep,
                               [&](ReverbSettings& s) { return readReverbXml(s, values, count, version); });
    default:
        return 0;
    }
}

int readGroupElementXml(Instrument& instrument, int groupIndex, const PatchValue* values, int count, int kind,
                        uint16_t version, int index, bool keepModuleState)
{
    Group* g = instrument.group(groupIndex);
    if (!g)
        return 0;
    // This range test relies on the insert kinds being consecutive, with Compressor first and
    // Distortion last. An insert kind added outside that span would miss the redirection below.
    const bool insert = kind >= kPatchCompressor && kind <= kPatchDistortion;
    // At version 0.50 or older an insert under a group is stored in the instrument; from 0.60 on
    // it is stored in the group. If several old groups carry the same insert, they all read into
    // one record and later values replace earlier ones. The 0 is the filter version, which only
    // the filter effect uses.
    if (insert && version <= kPatchVersion050)
        return readElementXml(instrument, values, count, kind, version, 0, keepModuleState);
    return readSubElementXml(*g, values, count, kind, version, index, keepModuleState);
}

int readVoiceGroupXml(Instrument& instrument, int index, const PatchValue* values, int count, uint16_t version)
{
    if (index < 0 || index >= kNumVoiceGroups)
        return 0;
    // The VoiceGroup argument selects the overload for a single record, so this does not call
    // itself. The version must be passed through because it decides what "kill_any" means.
    return ::readVoiceGroupXml(instrument.voiceGroups[index], values, count, version);
}

bool writeXml(Multi& multi, File& file, int depth, int pathMode, const LocationPath& baseDirectory, float songTempo)
{
    const uint16_t v = kPatchVersion060;
    writeFormattedLine(file, depth, "<QwSS_Bank name=\"%s\" version=\"%x.%x\">", escapedPatchText(multi.name.c_str()).c_str(),
                       v >> 8, v & 0xFF);
    writeTag(file, depth + 1, "<Parameters>");
    writePatchFields<Multi>(file, depth + 2, multi, kMultiFields);
    writeTag(file, depth + 1, "</Parameters>");
    for (int slot = 0; slot < kNumSlots; ++slot) {
        // Empty slots are skipped but numbering follows the slot: instruments in slots 0 and 5 get
        // the indexes 0 and 5. Each one also takes over the same song tempo and has its own dirty
        // mark cleared by the call.
        if (multi.instruments[slot])
            writeXml(*multi.instruments[slot], file, slot, depth + 1, pathMode, baseDirectory, songTempo);
    }
    writeCloseTag(file, depth, "QwSS_Bank");
    multi.dirty = 0;
    return true;
}

int readParameterXml(Multi& multi, const PatchValue* values, int count, uint16_t)
{
    // The fields are stored, but their count is not passed on: the answer is 0 whatever was read,
    // so it cannot be used to tell whether a pair matched.
    readPatchFields<Multi>(values, count, multi, kMultiFields);
    return 0;
}
