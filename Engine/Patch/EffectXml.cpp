/*
 * Writes the send effects, insert effects and filters of a patch as XML elements and reads them
 * back from name and value pairs. A writer opens its element through openSend or openInsert, which
 * put down an empty element for an unused effect and otherwise the shared head; the writer then
 * adds its own values and the closing tag. A reader presets the fields that must not survive from
 * earlier settings, offers each pair to a chain of names, and returns how many pairs it
 * recognised. Writer and reader share the word tables and must use the same value names, or a
 * saved value is lost on loading.
 */
#include "Engine/Patch/EffectXml.h"

#include "Engine/Patch/PatchText.h"
#include "gp/File.h"
#include "gp/SaveFormatLevel.h"

#include <climits>

namespace {

// The index is the filter type, so the order is part of the meaning: a new word needs its place to
// match the type number. Entry 0 is null because type 0 has no name.
const char* const kFilterTypeNames[kFilterTypeLast + 1] = {
    nullptr,     "lp1pole", "hp1pole", "lp2pole", "hp2pole",       "bp2pole",   "lp4pole",
    "hp4pole",   "bp4pole", "br4pole", "lp6pole", "phaser",        "vowelA",    "vowelB",
    "sampleAndHold", "versatile", "eq1band", "eq2band", "eq3band",
};

// The settings hold the index and the file holds the word: model 1 is written as "enhanced".
// Swapping entries would change what existing files mean.
const char* const kCompressorModels[] = {"classic", "enhanced"};
const char* const kDistortionTypes[] = {"tube", "transistor"};

// Places beyond the insert slots would address run-time holders that do not
// exist.
constexpr int32_t kLastChainPlace = kNumInsertEffects;

// --- send effects ---

bool openSend(File& file, int depth, const char* element, uint8_t on, uint8_t bypass, float returnLevel)
{
    // An effect that is off still leaves its element, but without values. The false tells the
    // writer to stop, since no closing tag may follow.
    if (!on) {
        writeVersionedTag(file, depth, element, kPatchVersion050, true);
        return false;
    }
    writeVersionedTag(file, depth, element, kPatchVersion050, false);
    writeFlagValue(file, depth + 1, "bypass", bypass != 0);
    writeFloatValue(file, depth + 1, "returnLevel", returnLevel);
    return true;
}

// The head of every send reader; answers whether the pair was one of these.
bool readSendHead(const PatchPair& p, uint8_t& bypass, float& returnLevel)
{
    // The || stops at the first name that matches, so a pair is stored in one field at most. The
    // readers continue the same chain with their own names.
    return p.readFlag("bypass", bypass) || p.readFloat("returnLevel", returnLevel);
}

// --- insert effects ---

bool openInsert(File& file, int depth, const char* element, uint16_t version, const InsertSettingsHead& head)
{
    // For an insert effect the place in the chain doubles as the on switch: 0 or less means that
    // it is not used, and an empty element is written.
    if (head.executionOrder <= 0) {
        writeVersionedTag(file, depth, element, version, true);
        return false;
    }
    writeVersionedTag(file, depth, element, version, false);
    writeFlagValue(file, depth + 1, "bypass", head.bypass != 0);
    writeIntValue(file, depth + 1, "executionOrder", head.executionOrder);
    writeFloatValue(file, depth + 1, "outLevel", head.outLevel);
    return true;
}

// Presets what an insert reader must not inherit. A file without a "bypass" pair thus gives an
// active effect, while the execution order and output level keep what the settings held before if
// the file does not name them.
void beginInsertRead(InsertSettingsHead& head, uint16_t version)
{
    head.bypass = 0;
    head.version = version;
}

bool readInsertHead(const PatchPair& p, InsertSettingsHead& head)
{
    // Only the upper limit restricts the order. INT32_MIN lets zero and negative orders through,
    // and those mean an unused effect, as in openInsert.
    return p.readFlag("bypass", head.bypass) || p.readClampedInt("executionOrder", head.executionOrder, INT32_MIN, kLastChainPlace)
        || p.readFloat("outLevel", head.outLevel);
}

// Writes the word that stands for a number, with count as the length of the table: for the two
// distortion types, 0 gives "tube", 1 gives "transistor", and 2 or -1 give nothing.
void writeWordValue(File& file, int depth, const char* name, int32_t value, const char* const* words, int count)
{
    // A value without a word is left out; the reader then keeps its default.
    if (value >= 0 && value < count)
        writeTextValue(file, depth, name, words[value]);
}

} // namespace

const char* filterTypeName(int type)
{
    // Null for 0, negative numbers and types past the table. writeFilterXml takes that null to
    // mean that there is no filter.
    return type >= 1 && type <= kFilterTypeLast ? kFilterTypeNames[type] : nullptr;
}

// --- send effects ---------------------------------------------------------------

bool writeDelayXml(const DelaySettings& s, File& file, int depth)
{
    // When openSend has written the empty element, the false is passed on to the caller, and
    // neither values nor a closing tag follow. The other send writers leave the same way.
    if (!openSend(file, depth, "FXDelay", s.on, s.bypass, s.returnLevel))
        return false;
    writeFloatValue(file, depth + 1, "time", s.time);
    writeFloatValue(file, depth + 1, "feedback", s.feedback);
    writeFloatValue(file, depth + 1, "panning", s.panning);
    writeFloatValue(file, depth + 1, "damping", s.damping);
    // The synced length goes out next to the plain time, so both settings survive a save;
    // readDelayXml resets the length before it looks for this pair.
    writeSyncedLength(file, depth + 1, "noteValue_time", s.noteValue_time);
    writeCloseTag(file, depth, "FXDelay");
    return true;
}

// Follows the pattern of writeDelayXml, but the synced length belongs to the speed instead of the
// time.
bool writeChorusXml(const ChorusSettings& s, File& file, int depth)
{
    if (!openSend(file, depth, "FXChorus", s.on, s.bypass, s.returnLevel))
        return false;
    writeFloatValue(file, depth + 1, "depth", s.depth);
    writeFloatValue(file, depth + 1, "speed", s.speed);
    writeFloatValue(file, depth + 1, "phase", s.phase);
    writeSyncedLength(file, depth + 1, "noteValue_speed", s.noteValue_speed);
    writeCloseTag(file, depth, "FXChorus");
    return true;
}

// The only one of the modulated send effects with a "color" value; readFlangerXml has to name the
// same seven pairs besides the bypass and return level.
bool writeFlangerXml(const FlangerSettings& s, File& file, int depth)
{
    if (!openSend(file, depth, "FXFlanger", s.on, s.bypass, s.returnLevel))
        return false;
    writeFloatValue(file, depth + 1, "depth", s.depth);
    writeFloatValue(file, depth + 1, "feedback", s.feedback);
    writeFloatValue(file, depth + 1, "speed", s.speed);
    writeFloatValue(file, depth + 1, "phase", s.phase);
    writeFloatValue(file, depth + 1, "color", s.color);
    writeSyncedLength(file, depth + 1, "noteValue_speed", s.noteValue_speed);
    writeCloseTag(file, depth, "FXFlanger");
    return true;
}

// Same values as the flanger without "color".
bool writePhaserXml(const PhaserSettings& s, File& file, int depth)
{
    if (!openSend(file, depth, "FXPhaser", s.on, s.bypass, s.returnLevel))
        return false;
    writeFloatValue(file, depth + 1, "depth", s.depth);
    writeFloatValue(file, depth + 1, "feedback", s.feedback);
    writeFloatValue(file, depth + 1, "speed", s.speed);
    writeFloatValue(file, depth + 1, "phase", s.phase);
    writeSyncedLength(file, depth + 1, "noteValue_speed", s.noteValue_speed);
    writeCloseTag(file, depth, "FXPhaser");
    return true;
}

// Has no synced length, so readReverbXml has none to reset either.
bool writeReverbXml(const ReverbSettings& s, File& file, int depth)
{
    if (!openSend(file, depth, "FXReverb", s.on, s.bypass, s.returnLevel))
        return false;
    writeFloatValue(file, depth + 1, "preDelay", s.preDelay);
    writeFloatValue(file, depth + 1, "roomsize", s.roomsize);
    writeFloatValue(file, depth + 1, "stereo", s.stereo);
    writeFloatValue(file, depth + 1, "color", s.color);
    writeFloatValue(file, depth + 1, "filter", s.filter);
    writeCloseTag(file, depth, "FXReverb");
    return true;
}

// The version argument is unnamed because the result does not depend on it. Values missing from
// the file keep what s held on entry, apart from the bypass and the synced length, which are
// preset.
int readDelayXml(DelaySettings& s, const PatchValue* values, int count, uint16_t)
{
    s.bypass = 0;
    s.noteValue_time.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The chain yields a bool, and += adds it as 0 or 1. A file with five known pairs and one
        // unknown pair returns 5, so comparing the result with count shows whether something was
        // not understood.
        recognised += readSendHead(p, s.bypass, s.returnLevel) || p.readFloat("time", s.time)
            || p.readFloat("feedback", s.feedback) || p.readFloat("panning", s.panning)
            || p.readFloat("damping", s.damping) || p.readLength("noteValue_time", s.noteValue_time);
    }
    // Set whatever the pairs were, even with a count of 0. Calling this for the empty element of
    // an effect that was off would switch it on, so that case has to be told apart beforehand.
    s.on = 1;
    return recognised;
}

int readChorusXml(ChorusSettings& s, const PatchValue* values, int count, uint16_t)
{
    s.bypass = 0;
    // A file without "noteValue_speed" must not leave the synced length of earlier settings in
    // force.
    s.noteValue_speed.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readSendHead(p, s.bypass, s.returnLevel) || p.readFloat("depth", s.depth)
            || p.readFloat("speed", s.speed) || p.readFloat("phase", s.phase)
            || p.readLength("noteValue_speed", s.noteValue_speed);
    }
    s.on = 1;
    return recognised;
}

// Same course as readDelayXml: presets, one pass over the pairs, then on. The order of the pairs
// in the file does not matter, since each is matched by name.
int readFlangerXml(FlangerSettings& s, const PatchValue* values, int count, uint16_t)
{
    s.bypass = 0;
    s.noteValue_speed.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readSendHead(p, s.bypass, s.returnLevel) || p.readFloat("depth", s.depth)
            || p.readFloat("feedback", s.feedback) || p.readFloat("speed", s.speed)
            || p.readFloat("phase", s.phase) || p.readFloat("color", s.color)
            || p.readLength("noteValue_speed", s.noteValue_speed);
    }
    s.on = 1;
    return recognised;
}

// A "color" pair in a phaser element is not recognised and so is missing from the returned count.
int readPhaserXml(PhaserSettings& s, const PatchValue* values, int count, uint16_t)
{
    s.bypass = 0;
    s.noteValue_speed.reset();
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readSendHead(p, s.bypass, s.returnLevel) || p.readFloat("depth", s.depth)
            || p.readFloat("feedback", s.feedback) || p.readFloat("speed", s.speed)
            || p.readFloat("phase", s.phase) || p.readLength("noteValue_speed", s.noteValue_speed);
    }
    s.on = 1;
    return recognised;
}

int readReverbXml(ReverbSettings& s, const PatchValue* values, int count, uint16_t)
{
    // The bypass is the only preset here; the room values keep what s held when the file leaves
    // them out.
    s.bypass = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readSendHead(p, s.bypass, s.returnLevel) || p.readFloat("preDelay", s.preDelay)
            || p.readFloat("roomsize", s.roomsize) || p.readFloat("stereo", s.stereo)
            || p.readFloat("color", s.color) || p.readFloat("filter", s.filter);
    }
    s.on = 1;
    return recognised;
}

// --- insert effects -------------------------------------------------------------

bool writeCompressorXml(const CompressorSettings& s, File& file, int depth)
{
    // The settings are passed as their InsertSettingsHead part, so one function writes the bypass,
    // execution order and output level for every insert effect.
    if (!openInsert(file, depth, "FXCompressor", kPatchVersion060, s))
        return false;
    writeFloatValue(file, depth + 1, "threshold", s.threshold);
    writeFloatValue(file, depth + 1, "ratio", s.ratio);
    writeFloatValue(file, depth + 1, "attack", s.attack);
    writeFloatValue(file, depth + 1, "release", s.release);
    writeFlagValue(file, depth + 1, "stereoLink", s.stereoLink != 0);
    // A model outside the table is left out of the file, so a later load keeps the model that the
    // settings started with.
    writeWordValue(file, depth + 1, "model", s.model, kCompressorModels, 2);
    writeCloseTag(file, depth, "FXCompressor");
    return true;
}

bool writeInverterXml(const InverterSettings& s, File& file, int depth)
{
    // Below this level nothing is written, not even the empty element, and the answer is still
    // true. A false from this writer means that the empty element was written.
    if (saveFormatLevel.load() < kSaveFormatLevel)
        return true;
    if (!openInsert(file, depth, "FXInverter", kPatchVersion060, s))
        return false;
    writeFlagValue(file, depth + 1, "phase", s.phase != 0);
    writeFlagValue(file, depth + 1, "panorama", s.panorama != 0);
    writeCloseTag(file, depth, "FXInverter");
    return true;
}

// The four values go out unscaled and unchecked, so whatever range the settings hold ends up in
// the file.
bool writeLoFiXml(const LofiSettings& s, File& file, int depth)
{
    if (!openInsert(file, depth, "FXLoFi", kPatchVersion060, s))
        return false;
    writeFloatValue(file, depth + 1, "bits", s.bits);
    writeFloatValue(file, depth + 1, "downSample", s.downSample);
    writeFloatValue(file, depth + 1, "noiseLevel", s.noiseLevel);
    writeFloatValue(file, depth + 1, "noiseColor", s.noiseColor);
    writeCloseTag(file, depth, "FXLoFi");
    return true;
}

bool writeShaperXml(const ShaperSettings& s, File& file, int depth)
{
    if (!openInsert(file, depth, "FXShaper", kPatchVersion060, s))
        return false;
    writeFloatValue(file, depth + 1, "shape", s.shape);
    writeCloseTag(file, depth, "FXShaper");
    return true;
}

bool writeStereoXml(const StereoSettings& s, File& file, int depth)
{
    // The element carries version 0.7, unlike the other inserts: readStereoXml uses it to tell
    // which range the spread is in.
    if (!openInsert(file, depth, "FXStereo", kPatchVersion070, s))
        return false;
    writeFloatValue(file, depth + 1, "spread", s.spread);
    writeCloseTag(file, depth, "FXStereo");
    return true;
}

bool writeDistortionXml(const DistortionSettings& s, File& file, int depth)
{
    if (!openInsert(file, depth, "FXDistortion", kPatchVersion060, s))
        return false;
    writeFloatValue(file, depth + 1, "drive", s.drive);
    writeFloatValue(file, depth + 1, "damping", s.damping);
    // Written as a word from kDistortionTypes, so the file does not depend on the numbers behind
    // the types.
    writeWordValue(file, depth + 1, "type", s.type, kDistortionTypes, 2);
    writeCloseTag(file, depth, "FXDistortion");
    return true;
}

bool writeFilterEffectXml(const FilterEffectSettings& s, File& file, int depth)
{
    if (!openInsert(file, depth, "FXFilter", kPatchVersion060, s))
        return false;
    // The filter sits as a nested element one level deeper. It goes without its own execution
    // order and bypass because openInsert has already written those of the effect.
    writeFilterXml(s.filter, file, depth + 1, false);
    // Closed whatever writeFilterXml answered: a filter without a valid type leaves an empty
    // nested element, but the outer one is open and still needs its end.
    writeCloseTag(file, depth, "FXFilter");
    return true;
}

int readCompressorXml(CompressorSettings& s, const PatchValue* values, int count, uint16_t version)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // "makeup" is recognised by name alone and its value dropped, so a file that has it does
        // not show up as holding an unknown pair. writeCompressorXml does not write it.
        recognised += readInsertHead(p, s) || p.readFloat("threshold", s.threshold)
            || p.readFloat("ratio", s.ratio) || p.readFloat("attack", s.attack)
            || p.readFloat("release", s.release) || p.readFlag("stereoLink", s.stereoLink)
            || p.readWord("model", s.model, kCompressorModels, 2) || p.is("makeup");
    }
    return recognised;
}

int readInverterXml(InverterSettings& s, const PatchValue* values, int count, uint16_t version)
{
    // Also records the version of the element in the settings, which the send readers do not do.
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readInsertHead(p, s) || p.readFlag("phase", s.phase) || p.readFlag("panorama", s.panorama);
    }
    return recognised;
}

int readLoFiXml(LofiSettings& s, const PatchValue* values, int count, uint16_t version)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The head is tried first, then the effect's own names; no name occurs in both, so the
        // order affects only how soon a match is found.
        recognised += readInsertHead(p, s) || p.readFloat("bits", s.bits)
            || p.readFloat("downSample", s.downSample) || p.readFloat("noiseLevel", s.noiseLevel)
            || p.readFloat("noiseColor", s.noiseColor);
    }
    return recognised;
}

int readShaperXml(ShaperSettings& s, const PatchValue* values, int count, uint16_t version)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // With a single value of its own, a complete shaper element counts 4: the three head pairs
        // and the shape.
        recognised += readInsertHead(p, s) || p.readFloat("shape", s.shape);
    }
    return recognised;
}

int readStereoXml(StereoSettings& s, const PatchValue* values, int count, uint16_t version)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        recognised += readInsertHead(p, s) || p.readFloat("spread", s.spread);
    }
    // Older elements hold the spread from 0 to 1 with the middle at 0.5; this maps it to -1 to 1,
    // so 0.5 becomes 0 and 0.75 becomes 0.5. It must run once per load and after the loop, and a
    // saved file is not mapped again because the writer marks it 0.7.
    if (version < kPatchVersion070)
        s.spread = s.spread * 2.0f - 1.0f;
    return recognised;
}

int readDistortionXml(DistortionSettings& s, const PatchValue* values, int count, uint16_t version)
{
    beginInsertRead(s, version);
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // The type is looked up in the same table and with the same length as in
        // writeDistortionXml; a third type needs the count of 2 raised in both places.
        recognised += readInsertHead(p, s) || p.readFloat("drive", s.drive) || p.readFloat("damping", s.damping)
            || p.readWord("type", s.type, kDistortionTypes, 2);
    }
    return recognised;
}

// The effect and its nested filter have separate versions, but their pairs arrive in one array,
// which is therefore read twice.
int readFilterEffectXml(FilterEffectSettings& s, const PatchValue* values, int count, uint16_t version,
                        uint16_t filterVersion)
{
    beginInsertRead(s, version);
    // Without the head flag, readFilterXml leaves "executionOrder" and "bypass" unrecognised. The
    // loop below then stores them in the effect instead, and no pair is counted twice.
    int recognised = readFilterXml(s.filter, values, count, filterVersion, false);
    for (int i = 0; i < count; ++i)
        recognised += readInsertHead(PatchPair(values[i]), s);
    return recognised;
}

// --- filter ---------------------------------------------------------------------

bool writeFilterXml(const FilterSettings& s, File& file, int depth, bool withHead)
{
    const char* typeName = filterTypeName(s.type);
    // A type without a name means that there is no filter: an empty element is written, and the
    // values still in the settings do not reach the file.
    if (!typeName) {
        writeVersionedTag(file, depth, "Filter", kPatchVersion070, true);
        return false;
    }
    writeVersionedTag(file, depth, "Filter", kPatchVersion070, false);
    writeTextValue(file, depth + 1, "type", typeName);
    // A filter that stands alone carries its own place and bypass; inside a filter effect these
    // belong to the surrounding element.
    if (withHead) {
        writeIntValue(file, depth + 1, "executionOrder", s.executionOrder);
        writeFlagValue(file, depth + 1, "bypass", s.bypass != 0);
    }
    // The comparison relies on the order of the types: everything up to the versatile filter uses
    // cutoff and resonance, and the equalisers come after it. Only the values that the type uses
    // are written, so the rest are lost on a save.
    if (s.type <= kFilterVersatile) {
        writeFloatValue(file, depth + 1, "cutoff", s.cutoff);
        writeFloatValue(file, depth + 1, "resonance", s.resonance);
        if (s.type == kFilterVersatile) {
            writeFloatValue(file, depth + 1, "shiftB", s.shiftB);
            writeFloatValue(file, depth + 1, "shiftC", s.shiftC);
            writeFloatValue(file, depth + 1, "resB", s.resB);
            writeFloatValue(file, depth + 1, "resC", s.resC);
            writeFloatValue(file, depth + 1, "typeA", s.typeA);
            writeFloatValue(file, depth + 1, "typeB", s.typeB);
            writeFloatValue(file, depth + 1, "typeC", s.typeC);
            writeFloatValue(file, depth + 1, "bypA", s.bypA);
            writeFloatValue(file, depth + 1, "bypB", s.bypB);
            writeFloatValue(file, depth + 1, "bypC", s.bypC);
            writeFloatValue(file, depth + 1, "gain", s.gain);
        }
    } else {
        static const char* const kBandNames[kNumEqBands][3] = {
            {"freq_1", "bandWidth_1", "gain_1"}, {"freq_2", "bandWidth_2", "gain_2"}, {"freq_3", "bandWidth_3", "gain_3"}};
        // The number of bands follows from the type: the two-band equaliser is one past
        // kFilterEq1Band, which gives 2, so the third band is left out. A type past the three-band
        // one would read beyond bands and kBandNames, but the name check above has already turned
        // it away.
        const int bands = s.type - kFilterEq1Band + 1;
        for (int b = 0; b < bands; ++b) {
            writeFloatValue(file, depth + 1, kBandNames[b][0], s.bands[b].freq);
            writeFloatValue(file, depth + 1, kBandNames[b][1], s.bands[b].bandWidth);
            writeFloatValue(file, depth + 1, kBandNames[b][2], s.bands[b].gain);
        }
    }
    writeCloseTag(file, depth, "Filter");
    return true;
}

int readFilterXml(FilterSettings& s, const PatchValue* values, int count, uint16_t version, bool withHead)
{
    // A file that names no place puts the filter at place 1, which counts as present. The type is
    // not preset and keeps what s held.
    s.executionOrder = 1;
    s.version = version;
    s.bypass = 0;
    int recognised = 0;
    for (int i = 0; i < count; ++i) {
        const PatchPair p(values[i]);
        // A head pair is counted here and skips the chain below. Without withHead neither name is
        // known to this function, so such pairs stay out of the count and are left to the caller.
        if (withHead
            && (p.readClampedInt("executionOrder", s.executionOrder, INT32_MIN, kLastChainPlace)
                || p.readFlag("bypass", s.bypass))) {
            ++recognised;
            continue;
        }
        // Values are taken whatever the type is, because the "type" pair may come after them. An
        // equaliser element with a stray "cutoff" thus stores it, though writeFilterXml would not
        // write it back.
        recognised += p.readWord("type", s.type, kFilterTypeNames, kFilterTypeLast + 1)
            || p.readFloat("cutoff", s.cutoff) || p.readFloat("resonance", s.resonance)
            || p.readFloat("shiftB", s.shiftB) || p.readFloat("shiftC", s.shiftC)
            || p.readFloat("resB", s.resB) || p.readFloat("resC", s.resC) || p.readFloat("typeA", s.typeA)
            || p.readFloat("typeB", s.typeB) || p.readFloat("typeC", s.typeC) || p.readFloat("bypA", s.bypA)
            || p.readFloat("bypB", s.bypB) || p.readFloat("bypC", s.bypC) || p.readFloat("gain", s.gain)
            || p.readFloat("freq_1", s.bands[0].freq) || p.readFloat("bandWidth_1", s.bands[0].bandWidth)
            || p.readFloat("gain_1", s.bands[0].gain) || p.readFloat("freq_2", s.bands[1].freq)
            || p.readFloat("bandWidth_2", s.bands[1].bandWidth) || p.readFloat("gain_2", s.bands[1].gain)
            || p.readFloat("freq_3", s.bands[2].freq) || p.readFloat("bandWidth_3", s.bands[2].bandWidth)
            || p.readFloat("gain_3", s.bands[2].gain);
    }
    return recognised;
}
